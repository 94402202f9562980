/*
 * Converts between the program's UTF-8 and the character set of the user's locale. One call
 * settles the process's character type and a flag; inTerminalSet follows that flag and passes text
 * through unchanged until the call has been made. The two wide conversions consult neither, going
 * straight between code points and UTF-8.
 */
#include "console_charset_posix.h"

#include "utf8.h"

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

namespace console::system {

namespace {

bool convertsText = false;

bool namesUtf8OrAscii(const char* Set)
{
    // The match is exact: any other spelling counts as a set to convert to. ANSI_X3.4-1968 is
    // glibc's name for ASCII in the C locale.
    return std::strcmp(Set, "UTF-8") == 0 || std::strcmp(Set, "utf8") == 0 || std::strcmp(Set, "ANSI_X3.4-1968") == 0 ||
           std::strcmp(Set, "ASCII") == 0;
}

}  // namespace

void takeTheTerminalsCharacterSet()
{
    static const bool taken = [] {
        const char* locale = std::setlocale(LC_CTYPE, "");
        // A null locale means the user's could not be set; text then stays UTF-8.
        convertsText = locale != nullptr && !namesUtf8OrAscii(::nl_langinfo(CODESET));
        // The keys are decoded, and the line laid out, by the character type.
        if (!convertsText)
            std::setlocale(LC_CTYPE, "C.UTF-8");
        return true;
    }();
    static_cast<void>(taken);
}

bool terminalSetIsNotUtf8() { return convertsText; }

std::string inTerminalSet(std::string_view Utf8)
{
    if (!convertsText)
        return std::string(Utf8);
    std::string shown;
    const auto* bytes = reinterpret_cast<const unsigned char*>(Utf8.data());
    for (std::size_t at = 0; at < Utf8.size();) {
        const utf8::Character found = utf8::characterAt(bytes, Utf8.size(), at);
        if (!found.WellFormed) {
            shown += '?';
            at += found.Length;
            continue;
        }
        char character[MB_LEN_MAX];
        // A fresh state for each character, so a failed conversion cannot affect the next.
        std::mbstate_t state = {};
        const std::size_t length =
            std::wcrtomb(character, static_cast<wchar_t>(utf8::codePoint(bytes + at, found.Length)), &state);
        // In ISO-8859-1, U+00E9 becomes the single byte E9, while U+20AC has no byte there and
        // shows as "?".
        if (length == static_cast<std::size_t>(-1))
            shown += '?';
        else
            shown.append(character, length);
        at += found.Length;
    }
    return shown;
}

std::string utf8OfWide(const std::wstring& Wide)
{
    std::string text;
    for (const wchar_t character : Wide)
        utf8::append(text, static_cast<std::uint32_t>(character));
    return text;
}

std::wstring wideOfUtf8(std::string_view Utf8)
{
    std::wstring wide;
    const auto* bytes = reinterpret_cast<const unsigned char*>(Utf8.data());
    for (std::size_t at = 0; at < Utf8.size();) {
        const utf8::Character found = utf8::characterAt(bytes, Utf8.size(), at);
        // The cast relies on wchar_t holding a whole code point.
        wide += found.WellFormed ? static_cast<wchar_t>(utf8::codePoint(bytes + at, found.Length)) : L'\xFFFD';
        at += found.Length;
    }
    return wide;
}

}  // namespace console::system

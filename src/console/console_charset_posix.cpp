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
    return std::strcmp(Set, "UTF-8") == 0 || std::strcmp(Set, "utf8") == 0 || std::strcmp(Set, "ANSI_X3.4-1968") == 0 ||
           std::strcmp(Set, "ASCII") == 0;
}

wchar_t codePointAt(const unsigned char* Bytes, const utf8::Character& Found)
{
    static constexpr unsigned char kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t point = Bytes[0] & kLeadBits[Found.Length - 1];
    for (std::size_t i = 1; i < Found.Length; ++i)
        point = (point << 6) | (Bytes[i] & 0x3Fu);
    return static_cast<wchar_t>(point);
}

void appendUtf8(std::string& Text, std::uint32_t Point)
{
    if (Point < 0x80) {
        Text += static_cast<char>(Point);
    } else if (Point < 0x800) {
        Text += static_cast<char>(0xC0 | (Point >> 6));
        Text += static_cast<char>(0x80 | (Point & 0x3F));
    } else if (Point < 0x10000) {
        Text += static_cast<char>(0xE0 | (Point >> 12));
        Text += static_cast<char>(0x80 | ((Point >> 6) & 0x3F));
        Text += static_cast<char>(0x80 | (Point & 0x3F));
    } else {
        Text += static_cast<char>(0xF0 | (Point >> 18));
        Text += static_cast<char>(0x80 | ((Point >> 12) & 0x3F));
        Text += static_cast<char>(0x80 | ((Point >> 6) & 0x3F));
        Text += static_cast<char>(0x80 | (Point & 0x3F));
    }
}

}  // namespace

void takeTheTerminalsCharacterSet()
{
    static const bool taken = [] {
        const char* locale = std::setlocale(LC_CTYPE, "");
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
        std::mbstate_t state = {};
        const std::size_t length = std::wcrtomb(character, codePointAt(bytes + at, found), &state);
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
        appendUtf8(text, static_cast<std::uint32_t>(character));
    return text;
}

std::wstring wideOfUtf8(std::string_view Utf8)
{
    std::wstring wide;
    const auto* bytes = reinterpret_cast<const unsigned char*>(Utf8.data());
    for (std::size_t at = 0; at < Utf8.size();) {
        const utf8::Character found = utf8::characterAt(bytes, Utf8.size(), at);
        wide += found.WellFormed ? codePointAt(bytes + at, found) : L'\xFFFD';
        at += found.Length;
    }
    return wide;
}

}  // namespace console::system

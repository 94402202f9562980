/*
 * Writes arbitrary bytes as text whose control and reordering characters appear as escapes, and
 * turns such text back into the bytes. The two writers share one pattern: they copy the longest
 * run of plain ASCII in one piece, deal with the single byte or UTF-8 character that stopped it,
 * and go on behind it. Both append to Out and ask the same test about characters above ASCII, so
 * they escape the same ones there. The way back goes from backslash to backslash and stops at the
 * first one it cannot read.
 */
#include "text_shown.h"

#include "utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace text {

namespace {

// Bytes from 0x80 up are never plain here, so a run also stops at each multi-byte character and
// leaves it to the decoder. Inline and Lines copy a backslash as it is, so their output cannot be
// read back for certain: a stored backslash and n looks the same as an escaped LF.
bool plainAscii(unsigned char c, Shown How)
{
    if (c == '\\')
        return How == Shown::Inline || How == Shown::Lines;
    if (c == '\t')
        return How == Shown::Lines || How == Shown::Editable;
    return c >= 0x20 && c < 0x7f;
}

// Expects a well-formed sequence of two to four bytes and checks nothing itself; a length other
// than 2 or 3 reads four bytes. The lead byte gives its low bits and each following byte six more:
// C2 9B gives 2 << 6 | 0x1b, which is 0x9b.
std::uint32_t codePoint(const unsigned char* Bytes, std::size_t Length)
{
    if (Length == 2)
        return (Bytes[0] & 0x1fu) << 6 | (Bytes[1] & 0x3fu);
    if (Length == 3)
        return (Bytes[0] & 0x0fu) << 12 | (Bytes[1] & 0x3fu) << 6 | (Bytes[2] & 0x3fu);
    return (Bytes[0] & 0x07u) << 18 | (Bytes[1] & 0x3fu) << 12 | (Bytes[2] & 0x3fu) << 6 | (Bytes[3] & 0x3fu);
}

// Characters that act on a terminal or change how a line reads (reorder
// it, end it) without showing themselves.
bool actsUnseen(std::uint32_t Code)
{
    return (Code >= 0x80 && Code <= 0x9f) || Code == 0x061c || Code == 0x200e || Code == 0x200f ||
           (Code >= 0x2028 && Code <= 0x202e) || (Code >= 0x2066 && Code <= 0x2069) || Code == 0xfeff;
}

void appendEscape(std::string& Out, const char* Form, unsigned Code)
{
    // The longest escape is a backslash, u and four digits: six characters and the ending zero.
    char escape[8];
    std::snprintf(escape, sizeof escape, Form, Code);
    Out += escape;
}

void appendAsciiEscape(std::string& Out, unsigned char c)
{
    switch (c) {
    case '\\':
        Out += "\\\\";
        return;
    case '\t':
        Out += "\\t";
        return;
    case '\n':
        Out += "\\n";
        return;
    case '\r':
        Out += "\\r";
        return;
    default:
        appendEscape(Out, "\\x%02x", c);
    }
}

}  // namespace

void appendShown(std::string& Out, std::string_view Text, Shown How)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(Text.data());
    for (std::size_t at = 0; at < Text.size();) {
        std::size_t plain = at;
        while (plain < Text.size() && plainAscii(bytes[plain], How))
            ++plain;
        Out.append(Text.data() + at, plain - at);
        if (plain == Text.size())
            return;
        at = plain;
        if (bytes[at] < 0x80) {
            appendAsciiEscape(Out, bytes[at++]);
            continue;
        }
        const utf8::Character character = utf8::characterAt(bytes, Text.size(), at);
        if (!character.WellFormed) {
            // Each byte gets an escape of its own, so the exact bytes can be restored although
            // they form no character.
            for (std::size_t i = 0; i < character.Length; ++i)
                appendEscape(Out, "\\x%02x", bytes[at + i]);
        } else if (const std::uint32_t code = codePoint(bytes + at, character.Length); actsUnseen(code)) {
            appendEscape(Out, "\\u%04x", code);
        } else {
            Out.append(Text.data() + at, character.Length);
        }
        at += character.Length;
    }
}

void appendJson(std::string& Out, std::string_view Text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(Text.data());
    for (std::size_t at = 0; at < Text.size();) {
        // Most text is plain: it goes as one piece.
        std::size_t plain = at;
        while (plain < Text.size() && bytes[plain] >= 0x20 && bytes[plain] < 0x7f && bytes[plain] != '"' &&
               bytes[plain] != '\\')
            ++plain;
        Out.append(Text.data() + at, plain - at);
        if (plain == Text.size())
            return;
        at = plain;
        const unsigned char c = bytes[at];
        if (c < 0x80) {
            static constexpr const char* kShort[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
            if (c == '"' || c == '\\')
                (Out += '\\') += static_cast<char>(c);
            else if (c >= '\b' && c <= '\r' && kShort[c - '\b'] != nullptr)
                Out += kShort[c - '\b'];
            else
                appendEscape(Out, "\\u%04x", c);
            ++at;
            continue;
        }
        // A malformed piece becomes one replacement character whatever its length, where
        // appendShown writes one escape per byte; its bytes cannot be recovered from the JSON.
        const utf8::Character character = utf8::characterAt(bytes, Text.size(), at);
        if (!character.WellFormed)
            Out += "\\ufffd";
        else if (const std::uint32_t code = codePoint(bytes + at, character.Length); actsUnseen(code))
            appendEscape(Out, "\\u%04x", code);
        else
            Out.append(Text.data() + at, character.Length);
        at += character.Length;
    }
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of Count hexadecimal digits at Text[At], or -1.
long hexAt(std::string_view Text, std::size_t At, std::size_t Count)
{
    // An escape cut off by the end of the text, such as \x4, is refused here before any digit is
    // read.
    if (At + Count > Text.size())
        return -1;
    long value = 0;
    for (std::size_t i = 0; i < Count; ++i) {
        const int digit = hexValue(Text[At + i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

// Text is emptied first, so Escaped must not be a view of it. On false, Text holds what was
// decoded before the offending backslash; on true, Problem is left untouched.
bool unshown(std::string_view Escaped, std::string& Text, std::string& Problem)
{
    Text.clear();
    for (std::size_t at = 0; at < Escaped.size();) {
        const std::size_t escape = Escaped.find('\\', at);
        Text.append(Escaped.data() + at, std::min(escape, Escaped.size()) - at);
        if (escape == std::string_view::npos)
            break;
        const char kind = escape + 1 < Escaped.size() ? Escaped[escape + 1] : '\0';
        static constexpr struct {
            char Kind;
            char Stands;
        } kSimple[] = {{'\\', '\\'}, {'t', '\t'}, {'n', '\n'}, {'r', '\r'}};
        // Marks the escape as not recognised until one of the readings below sets the position
        // behind it.
        at = std::string_view::npos;
        for (const auto& simple : kSimple)
            if (kind == simple.Kind) {
                Text += simple.Stands;
                at = escape + 2;
            }
        if (const long code = kind == 'x' ? hexAt(Escaped, escape + 2, 2) : -1; code >= 0) {
            Text += static_cast<char>(code);
            at = escape + 4;
        }
        // Code points of the characters escaped above: none needs more than four digits.
        if (const long code = kind == 'u' ? hexAt(Escaped, escape + 2, 4) : -1;
            code >= 0 && (code < 0xd800 || code > 0xdfff)) {
            utf8::append(Text, static_cast<std::uint32_t>(code));
            at = escape + 6;
        }
        if (at == std::string_view::npos) {
            // A backslash at the very end is quoted alone, otherwise together with the byte after
            // it. Passing both through shown keeps a control byte from entering the message raw.
            const std::size_t shownLength = std::min<std::size_t>(Escaped.size() - escape, kind == '\0' ? 1 : 2);
            Problem = "\"" + shown(Escaped.substr(escape, shownLength), Shown::Inline) +
                      "\" is no escape (a backslash is written \\\\)";
            return false;
        }
    }
    return true;
}

std::string shown(std::string_view Text, Shown How)
{
    std::string out;
    out.reserve(Text.size());
    appendShown(out, Text, How);
    return out;
}

}  // namespace text

#include "text_shown.h"

#include "utf8.h"

#include <cstdint>
#include <cstdio>

namespace text {

namespace {

bool plainAscii(unsigned char c, Shown How)
{
    if (c == '\\')
        return How != Shown::ListField;
    if (c == '\t')
        return How == Shown::Lines;
    return c >= 0x20 && c < 0x7f;
}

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
        const unsigned char c = bytes[at];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            Out += static_cast<char>(c);
            ++at;
            continue;
        }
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

std::string shown(std::string_view Text, Shown How)
{
    std::string out;
    out.reserve(Text.size());
    appendShown(out, Text, How);
    return out;
}

}  // namespace text

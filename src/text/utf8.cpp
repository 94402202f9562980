/*
 * Decides where one UTF-8 character ends, and turns code points into bytes and back. sequenceRule
 * judges a lead byte and narrows the range of its second byte, characterAt applies that to a
 * position in a run of bytes, and wholeCharacterPrefix asks characterAt whether the last character
 * of a cut text is complete. codePoint and append check nothing themselves, so they need a
 * well-formed sequence and a real code point.
 */
#include "utf8.h"

namespace utf8 {

namespace {

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length of the sequence led by Lead, and the range its second byte must
// lie in; 0 for a byte that leads no well-formed sequence.
std::size_t sequenceRule(unsigned char Lead, unsigned char& Low, unsigned char& High)
{
    Low = 0x80;
    High = 0xBF;
    if (Lead < 0x80)
        return 1;
    if (Lead >= 0xC2 && Lead <= 0xDF)
        return 2;
    if (Lead >= 0xE0 && Lead <= 0xEF) {
        if (Lead == 0xE0)
            Low = 0xA0;  // shorter forms are overlong
        if (Lead == 0xED)
            High = 0x9F;  // beyond are the surrogates
        return 3;
    }
    if (Lead >= 0xF0 && Lead <= 0xF4) {
        // Below 0x90 the four bytes would hold less than U+10000, which three bytes can already
        // write.
        if (Lead == 0xF0)
            Low = 0x90;
        if (Lead == 0xF4)
            High = 0x8F;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

Character characterAt(const unsigned char* Bytes, std::size_t Length, std::size_t At)
{
    unsigned char low;
    unsigned char high;
    const std::size_t expected = sequenceRule(Bytes[At], low, high);
    if (expected <= 1)
        return {1, expected == 1, false};
    if (At + 1 >= Length)
        return {1, false, true};
    if (Bytes[At + 1] < low || Bytes[At + 1] > high)
        return {1, false, false};
    std::size_t taken = 2;
    // Only the second byte has a narrowed range. E2 82 41 stops here with two bytes taken and is
    // plainly ill-formed, while E2 82 at the end of the bytes is cut short.
    while (taken < expected && At + taken < Length && isContinuation(Bytes[At + taken]))
        ++taken;
    return {taken, taken == expected, taken < expected && At + taken == Length};
}

bool isNonCharacter(const unsigned char* Sequence, std::size_t Length)
{
    return Length == 3 && Sequence[0] == 0xEF && Sequence[1] == 0xBF && (Sequence[2] == 0xBE || Sequence[2] == 0xBF);
}

std::size_t wholeCharacterPrefix(const char* Bytes, std::size_t Length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(Bytes);
    std::size_t start = Length;
    // Four steps back are enough to reach the lead of the longest sequence.
    for (int steps = 0; steps < 4 && start > 0; ++steps) {
        --start;
        if (!isContinuation(bytes[start]))
            break;
    }
    if (start >= Length || start == 0)
        return Length;
    return characterAt(bytes, Length, start).CutShort ? start : Length;
}

std::uint32_t codePoint(const unsigned char* Bytes, std::size_t Length)
{
    static constexpr unsigned char kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t point = Bytes[0] & kLeadBits[Length - 1];
    for (std::size_t i = 1; i < Length; ++i)
        point = (point << 6) | (Bytes[i] & 0x3Fu);
    return point;
}

std::size_t length(std::uint32_t Point) { return Point < 0x80 ? 1 : Point < 0x800 ? 2 : Point < 0x10000 ? 3 : 4; }

void append(std::string& Text, std::uint32_t Point)
{
    if (Point < 0x80) {
        Text += static_cast<char>(Point);
        return;
    }
    const int continuations = static_cast<int>(length(Point)) - 1;
    static constexpr unsigned char kLeads[] = {0xC0, 0xE0, 0xF0};
    // For U+20AC there are two continuations: E0 | 2 gives E2, then the loop adds 82 and AC.
    Text += static_cast<char>(kLeads[continuations - 1] | (Point >> (6 * continuations)));
    for (int i = continuations - 1; i >= 0; --i)
        Text += static_cast<char>(0x80 | ((Point >> (6 * i)) & 0x3F));
}

}  // namespace utf8

/*
 * Gives lines their CR LF ends for the disk and reads lines back through a chunk buffer. The
 * reader looks at one byte at a time with peek, which refills the chunk once it is used up but
 * consumes nothing; the callers advance Position themselves. They may also step back a few bytes,
 * because a refill keeps those in front of the new ones.
 */
#include "textlines.h"

#include "utf8.h"

#include <cstring>

namespace text {

std::string toDisk(std::string_view Text)
{
    std::string disk;
    disk.reserve(Text.size() + Text.size() / 16 + 2);
    for (char c : Text) {
        if (c == '\n')
            disk += '\r';
        disk += c;
    }
    return disk;
}

// Keeps the last few delivered bytes in front of the unread ones, so that a
// cut made after the fact can hand back the bytes of a split character.
static constexpr std::size_t kKeptBehind = 4;

int LineReader::peek()
{
    // The cast keeps a byte 0xff at 255, apart from the negative results for end and error.
    if (Position < Count)
        return static_cast<unsigned char>(Chunk[Position]);
    if (Broken)
        return -2;
    if (Exhausted)
        return -1;
    // Four are enough: an unfinished UTF-8 character has at most three bytes, and looking past a
    // CR adds one.
    const std::size_t behind = Position < kKeptBehind ? Position : kKeptBehind;
    std::memmove(Chunk, Chunk + Position - behind, behind);
    Position = behind;
    Count = behind;
    const std::int64_t got = From(Chunk + Count, sizeof Chunk - Count);
    if (got < 0) {
        Broken = true;
        return -2;
    }
    if (got == 0) {
        Exhausted = true;
        return -1;
    }
    Count += static_cast<std::size_t>(got);
    return static_cast<unsigned char>(Chunk[Position]);
}

void LineReader::skipRestOfLine()
{
    for (int c = peek(); c >= 0; c = peek()) {
        ++Position;
        if (c == '\n')
            return;
    }
}

// Size counts the ending zero and must be at least 2 for Rest::Kept to advance. The line end is
// tested before the room: with Size 5, "abcd" and LF is a whole line, while "abcde" gives "abcd"
// as Partial and then "e".
LineReader::Result LineReader::read(char* Buffer, std::size_t Size, Rest Longer, Cut Where)
{
    const std::size_t capacity = Size - 1;
    std::size_t stored = 0;
    bool sawByte = false;
    for (;;) {
        const int c = peek();
        if (c < 0) {
            Buffer[stored] = '\0';
            if (c == -2)
                return Result::Error;
            // A last line without LF still counts as a line; the next call returns End.
            return sawByte ? Result::Line : Result::End;
        }
        sawByte = true;
        if (c == '\n') {
            ++Position;
            Buffer[stored] = '\0';
            return Result::Line;
        }
        if (c == '\r') {
            ++Position;
            if (peek() == '\n') {
                ++Position;
                Buffer[stored] = '\0';
                return Result::Line;
            }
            --Position;  // a lone CR is text; peek() kept it in the chunk
        }
        if (stored == capacity) {
            std::size_t kept = Where == Cut::WholeCharacters ? utf8::wholeCharacterPrefix(Buffer, stored) : stored;
            // If no whole character fits, the bytes are split after all, since keeping none would
            // return the same place again and again.
            if (kept == 0)
                kept = stored;
            Buffer[kept] = '\0';
            if (Longer == Rest::Kept) {
                Position -= stored - kept;
                return Result::Partial;
            }
            skipRestOfLine();
            return Result::Line;
        }
        Buffer[stored++] = static_cast<char>(c);
        ++Position;
    }
}

}  // namespace text

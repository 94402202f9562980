// Text as the program holds it, with "\n" ending each line, and as it stands
// in files, with CR LF; and the reading of such text line by line into fixed
// buffers. Shared by every platform, so that files are the same byte for byte.
#ifndef QUILLET_TEXTLINES_H
#define QUILLET_TEXTLINES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace text {

// ASCII letters in the other case; any other byte as it is, whatever the
// locale says.
inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The disk form of Text: every "\n" becomes CR LF.
std::string toDisk(std::string_view Text);

// Reads lines from a source of bytes. A line ends at LF or CR LF (neither is
// stored); a last line without a line end counts as a line.
class LineReader {
public:
    // Fills Buffer with up to Count bytes; returns how many, 0 at the end,
    // -1 on failure.
    using Source = std::function<std::int64_t(char* Buffer, std::size_t Count)>;

    enum class Result {
        Line,     // a line was read; one longer than the buffer is cut
        Partial,  // the buffer is full and the line goes on (only with Rest::Kept)
        End,      // no more lines; the buffer holds an empty text
        Error,    // reading failed; the buffer holds what was read of the line
    };

    explicit LineReader(Source From) : From(std::move(From)) {}

    // What becomes of a line longer than the buffer.
    enum class Rest { Skipped, Kept };  // Kept: the next read goes on with it
    // Where a line too long for the buffer may be cut.
    enum class Cut { AnyByte, WholeCharacters };  // WholeCharacters: never inside a UTF-8 character

    // Stores at most Size-1 bytes of the next line and a NUL.
    Result read(char* Buffer, std::size_t Size, Rest Longer, Cut Where);

    // Bytes that have been read from the source but not yet delivered.
    bool hasBuffered() const { return Position < Count; }
    // True when the next line is had without reading from the source again.
    bool lineIsBuffered() const
    {
        return Exhausted || std::memchr(Chunk + Position, '\n', Count - Position) != nullptr;
    }
    void dropBuffered() { Position = Count; }

private:
    int peek();  // the next byte, -1 at the end, -2 on failure
    void skipRestOfLine();

    Source From;
    char Chunk[65536];
    std::size_t Position = 0;
    std::size_t Count = 0;
    bool Exhausted = false;
    bool Broken = false;
};

}  // namespace text

#endif

// What is one character in UTF-8, decided in one place for the escaping of
// typed text and for the cutting of lines: the strict rule of well-formed
// sequences (no overlong forms, no surrogates, nothing beyond U+10FFFF).
#ifndef QUILLET_UTF8_H
#define QUILLET_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace utf8 {

struct Character {
    std::size_t Length;  // bytes it takes, at least 1
    bool WellFormed;     // a whole, well-formed sequence
    bool CutShort;       // the start of a well-formed sequence that the bytes end inside
};

// The character at Bytes[At] of Bytes[0, Length): a well-formed sequence; or
// the longest start of one, which is ill-formed and one character; or a byte
// that leads no well-formed sequence, which is one character of its own.
Character characterAt(const unsigned char* Bytes, std::size_t Length, std::size_t At);

// True for the three bytes of U+FFFE or U+FFFF, which a text never holds.
bool isNonCharacter(const unsigned char* Sequence, std::size_t Length);

// The length of the longest prefix of Bytes[0, Length) that does not end in
// the middle of a character, given that the text goes on after it.
std::size_t wholeCharacterPrefix(const char* Bytes, std::size_t Length);

// The code point of the well-formed sequence of Length bytes at Bytes.
std::uint32_t codePoint(const unsigned char* Bytes, std::size_t Length);
// The bytes Point, a code point, takes in UTF-8.
std::size_t length(std::uint32_t Point);
// Point, a code point, appended to Text in UTF-8.
void append(std::string& Text, std::uint32_t Point);

}  // namespace utf8

#endif

// The name of an entry that stays true while others add entries at either
// end of the file: the first 12 lowercase hexadecimal digits of the XXH3-64
// hash (seed 0) of the entry's bytes as the file holds them, from the tab
// of its "\t<entry>" line to the CR LF after "</entry>". The same in every
// build and every version, since scripts keep such names; it stops naming
// the entry once the entry is changed.
#ifndef QUILLET_ENTRIES_ID_H
#define QUILLET_ENTRIES_ID_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace entries {

constexpr std::size_t kIdDigits = 12;
// The fewest digits a name may be given by, as a prefix.
constexpr std::size_t kShortestId = 6;

// The hash of an entry, taken a piece of its bytes at a time.
class EntryHash {
public:
    EntryHash();
    ~EntryHash();
    EntryHash(const EntryHash&) = delete;
    EntryHash& operator=(const EntryHash&) = delete;

    void restart();
    void add(std::string_view Bytes);
    std::uint64_t value() const;

private:
    struct State;
    std::unique_ptr<State> Held;
};

// The hash of bytes held whole, as EntryHash takes it.
std::uint64_t hashOf(std::string_view Bytes);

// The entry's name for its hash.
std::string idOf(std::uint64_t Hash);

// The start of a name, as digits in lower case (at most kIdDigits), told
// from the hash without writing the name out; an empty one starts none.
class NameStart {
public:
    explicit NameStart(std::string_view Digits);
    bool of(std::uint64_t Hash) const { return Bits > 0 && Hash >> (64 - Bits) == Value; }

private:
    std::uint64_t Value = 0;
    int Bits = 0;
};

}  // namespace entries

#endif

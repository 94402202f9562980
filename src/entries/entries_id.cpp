/*
 * Wraps the streaming XXH3 state behind EntryHash and turns the 64-bit result into the names
 * entries go by, or tests it against the start of one.
 */
#include "entries_id.h"

#include <xxhash.h>

namespace entries {

struct EntryHash::State {
    XXH3_state_t* Hashing = XXH3_createState();
    ~State() { XXH3_freeState(Hashing); }
};

EntryHash::EntryHash() : Held(std::make_unique<State>()) { restart(); }

EntryHash::~EntryHash() = default;

void EntryHash::restart() { XXH3_64bits_reset(Held->Hashing); }

void EntryHash::add(std::string_view Bytes) { XXH3_64bits_update(Held->Hashing, Bytes.data(), Bytes.size()); }

std::uint64_t EntryHash::value() const { return XXH3_64bits_digest(Held->Hashing); }

std::uint64_t hashOf(std::string_view Bytes) { return XXH3_64bits(Bytes.data(), Bytes.size()); }

NameStart::NameStart(std::string_view Digits)
{
    // Each digit adds four low bits, so "a3" gives Value 0xa3 and Bits 8, which of() compares with
    // the hash's top 8 bits.
    for (const char digit : Digits.substr(0, kIdDigits)) {
        const int value = digit >= 'a' ? digit - 'a' + 10 : digit - '0';
        Value = Value << 4 | static_cast<std::uint64_t>(value);
        Bits += 4;
    }
}

std::string idOf(std::uint64_t Hash)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id(kIdDigits, '0');
    // The shift runs from 60 down to 16, so the low 16 bits are left out.
    for (std::size_t digit = 0; digit < kIdDigits; ++digit)
        id[digit] = kDigits[(Hash >> (60 - 4 * digit)) & 0xf];
    return id;
}

}  // namespace entries

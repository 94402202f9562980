/*
 * Checks how UTF-8 decoding classifies one character and where a text may be cut without splitting
 * one. A table of byte strings drives a parameterized test that passes each string to characterAt
 * and then, with an "x" in front, to wholeCharacterPrefix, so both functions must agree on what
 * counts as cut short. A separate test repeats the cut on 255-byte inputs.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CharacterCase {
    const char* name;
    std::string bytes;  // the character first, then whatever follows it
    // Bytes the result covers, also for malformed input: E0 80 80 gives 1 because 80 cannot follow
    // E0, while E2 82 followed by "x" gives 2.
    std::size_t length;
    bool wellFormed;
    // True only if the text ends inside a character that more bytes could complete. E2 82 alone
    // qualifies; with "x" after it, it is merely malformed.
    bool cutShort;
};

class Characters : public testing::TestWithParam<CharacterCase> {};

TEST_P(Characters, OneRuleForEveryUser)
{
    const CharacterCase& c = GetParam();
    // Where char is signed, bytes from 0x80 up would be negative, hence the unsigned view.
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    const utf8::Character found = utf8::characterAt(bytes, c.bytes.size(), 0);
    EXPECT_EQ(found.Length, c.length);
    EXPECT_EQ(found.WellFormed, c.wellFormed);
    EXPECT_EQ(found.CutShort, c.cutShort);
    // The cut keeps the character unless the text ends inside it.
    EXPECT_EQ(utf8::wholeCharacterPrefix(("x" + c.bytes).data(), c.bytes.size() + 1),
              c.cutShort ? 1 : c.bytes.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Utf8, Characters,
                         testing::Values(CharacterCase{"ascii", "a", 1, true, false},
                                         CharacterCase{"two_bytes", "\xC3\xA9", 2, true, false},
                                         CharacterCase{"three_bytes", "\xE2\x82\xAC", 3, true, false},
                                         CharacterCase{"four_bytes", "\xF0\x9F\x98\x80", 4, true, false},
                                         CharacterCase{"two_of_three", "\xE2\x82", 2, false, true},
                                         CharacterCase{"one_of_four", "\xF0", 1, false, true},
                                         CharacterCase{"three_of_four", "\xF0\x9F\x98", 3, false, true},
                                         CharacterCase{"lone_continuation", "\x80", 1, false, false},
                                         CharacterCase{"overlong_lead_c0", "\xC0\xAF", 1, false, false},
                                         CharacterCase{"overlong_lead_c1", "\xC1", 1, false, false},
                                         CharacterCase{"overlong_three", "\xE0\x80\x80", 1, false, false},
                                         CharacterCase{"surrogate", "\xED\xA0\x80", 1, false, false},
                                         CharacterCase{"beyond_unicode", "\xF4\x90\x80\x80", 1, false, false},
                                         CharacterCase{"lead_f5", "\xF5\x80", 1, false, false},
                                         CharacterCase{"lead_f7", "\xF7", 1, false, false},
                                         CharacterCase{"lead_ff", "\xFF", 1, false, false},
                                         CharacterCase{"broken_by_ascii", "\xE2\x82x", 2, false, false}),
                         [](const testing::TestParamInfo<CharacterCase>& info) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(Utf8, CutAtTheEndOfALongRead)
{
    // 254 bytes of text and a lead byte that starts no character: the cut keeps it.
    const std::string read = std::string(254, 'a') + "\xF5";
    EXPECT_EQ(utf8::wholeCharacterPrefix(read.data(), read.size()), 255u);
    const std::string euro = std::string(253, 'a') + "\xE2\x82";
    // The text has 253 + 2 = 255 bytes; E2 82 still awaits a third byte, so both are dropped and
    // 253 remain.
    EXPECT_EQ(utf8::wholeCharacterPrefix(euro.data(), euro.size()), 253u);
}

}  // namespace

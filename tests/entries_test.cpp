#include "entries.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase {
    const char* name;
    std::string typed;
    std::string written;
};

class Escaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escaping, MakesTypedTextFitForTheFile) { EXPECT_EQ(entries::escaped(GetParam().typed), GetParam().written); }

INSTANTIATE_TEST_SUITE_P(
    Text, Escaping,
    testing::Values(EscapeCase{"plain", "Hello, world", "Hello, world"},
                    EscapeCase{"markup", "a<b & c>d \"q\" 'r'", "a&lt;b &amp; c&gt;d \"q\" 'r'"},
                    EscapeCase{"entity_stays_text", "&amp;", "&amp;amp;"},
                    EscapeCase{"forbidden_controls_dropped",
                               std::string("a\x01\x08\x0B\x0C\x0E\x1F"
                                           "b"),
                               "ab"},
                    EscapeCase{"allowed_controls_kept", "a\tb\x7F", "a\tb\x7F"},
                    EscapeCase{"lone_cr_as_reference", "a\rb\r", "a&#13;b&#13;"},
                    EscapeCase{"cr_before_lf_kept", "a\r\nb", "a\r\nb"},
                    EscapeCase{"utf8_kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                               "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
                    EscapeCase{"latin1_byte", "caf\xE9", "caf\xEF\xBF\xBD"},
                    EscapeCase{"lone_continuation", "\x80x", "\xEF\xBF\xBDx"},
                    EscapeCase{"truncated_sequence_is_one_replacement", "\xE2\x82x", "\xEF\xBF\xBDx"},
                    EscapeCase{"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                    EscapeCase{"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                    EscapeCase{"beyond_unicode", "\xF4\x90\x80\x80",
                               "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                    EscapeCase{"non_characters", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                    EscapeCase{"replacement_character_itself", "\xEF\xBF\xBD", "\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(Entries, FieldLine)
{
    EXPECT_EQ(entries::fieldLine("title", ""), "\t\t<title></title>\n");
    EXPECT_EQ(entries::fieldLine("user", "<me>"), "\t\t<user>&lt;me&gt;</user>\n");
}

}  // namespace

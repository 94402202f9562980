/*
 * Checks how text is made visible before it is shown, listed, put into JSON or handed to an
 * editor. Tables pair raw bytes with the exact result expected of text::shown in its different
 * forms and of text::appendJson. The editable form is also sent back through text::unshown, which
 * must restore the original bytes and refuse malformed escapes.
 */
#include "text_shown.h"

#include <gtest/gtest.h>

#include <string>

// One table for every class of character that acts or hides, in each form;
// what only looks unusual stays as it is.
TEST(Shown, EscapesWhatActsOrReordersAndNothingElse)
{
    using text::Shown;
    const struct {
        const char* Text;
        // A tab becomes \t but a backslash stays single, so this form cannot be turned back
        // without doubt.
        const char* Inline;
        // Differs from Inline in keeping the tab; line feeds and carriage returns are still
        // escaped.
        const char* Lines;
        // Backslashes are doubled here, so a real one can be told from the start of an escape.
        const char* ListField;
    } cases[] = {
        {"plain, caf\xc3\xa9, \xe4\xb8\xad", "plain, caf\xc3\xa9, \xe4\xb8\xad", "plain, caf\xc3\xa9, \xe4\xb8\xad",
         "plain, caf\xc3\xa9, \xe4\xb8\xad"},
        {"C:\\dir\\x", "C:\\dir\\x", "C:\\dir\\x", "C:\\\\dir\\\\x"},
        {"a\tb", "a\\tb", "a\tb", "a\\tb"},
        {"l\nc\r", "l\\nc\\r", "l\\nc\\r", "l\\nc\\r"},
        {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f", "\\x1b[2J\\x07\\x7f", "\\x1b[2J\\x07\\x7f"},
        {"\xc2\x9b"
         "2J \xc2\x9d"
         "52;c;x\xc2\x9c \xc2\x85",
         "\\u009b2J \\u009d52;c;x\\u009c \\u0085", "\\u009b2J \\u009d52;c;x\\u009c \\u0085",
         "\\u009b2J \\u009d52;c;x\\u009c \\u0085"},
        {"\xd8\x9c \xe2\x80\x8e \xe2\x80\x8f", "\\u061c \\u200e \\u200f", "\\u061c \\u200e \\u200f",
         "\\u061c \\u200e \\u200f"},
        {"\xe2\x80\xaa\xe2\x80\xae \xe2\x81\xa6\xe2\x81\xa9", "\\u202a\\u202e \\u2066\\u2069",
         "\\u202a\\u202e \\u2066\\u2069", "\\u202a\\u202e \\u2066\\u2069"},
        {"\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf", "\\u2028\\u2029\\ufeff", "\\u2028\\u2029\\ufeff",
         "\\u2028\\u2029\\ufeff"},
        {"zw\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8dj \xe2\x81\xa0", "zw\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8dj \xe2\x81\xa0",
         "zw\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8dj \xe2\x81\xa0",
         "zw\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8dj \xe2\x81\xa0"},
        {"\xff\xfe \x9b \xc0\x80 \xe2\x82", "\\xff\\xfe \\x9b \\xc0\\x80 \\xe2\\x82",
         "\\xff\\xfe \\x9b \\xc0\\x80 \\xe2\\x82", "\\xff\\xfe \\x9b \\xc0\\x80 \\xe2\\x82"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::shown(c.Text, Shown::Inline), c.Inline) << c.Text;
        EXPECT_EQ(text::shown(c.Text, Shown::Lines), c.Lines) << c.Text;
        EXPECT_EQ(text::shown(c.Text, Shown::ListField), c.ListField) << c.Text;
    }
    // The length is given because a plain C string would end at the NUL; 4 takes in "nul" and the
    // NUL itself.
    EXPECT_EQ(text::shown(std::string("nul\0", 4), Shown::Inline), "nul\\x00");
}

// A JSON string's inside: what JSON requires escaped, and the same
// characters as above, as \u escapes.
TEST(Shown, JsonEscapesWhatJsonRequiresAndWhatActs)
{
    const struct {
        std::string Text;
        const char* Json;
    } cases[] = {
        {"plain caf\xc3\xa9 \xf0\x9f\x90\x9f", "plain caf\xc3\xa9 \xf0\x9f\x90\x9f"},
        {"\"quoted\" back\\slash", "\\\"quoted\\\" back\\\\slash"},
        {"\b\t\n\v\f\r\x1b\x7f", "\\b\\t\\n\\u000b\\f\\r\\u001b\\u007f"},
        {std::string("nul\0", 4), "nul\\u0000"},
        {"\xc2\x9b\xe2\x80\xae\xe2\x80\xa8\xef\xbb\xbf\xe2\x80\x8d", "\\u009b\\u202e\\u2028\\ufeff\xe2\x80\x8d"},
        {"\xff", "\\ufffd"},
    };
    for (const auto& c : cases) {
        std::string json;
        // The expected text has no quotes around it: whoever builds the JSON string adds them.
        text::appendJson(json, c.Text);
        EXPECT_EQ(json, c.Json) << c.Text;
    }
}

// What --edit gives an editor reads back as it was, whatever it holds; a
// backslash that begins no escape is refused, not taken as it stands.
TEST(Shown, EditableTextReadsBackAsItWas)
{
    using text::Shown;
    // The second text holds a literal \x41, which must come back as those four characters and not
    // as "A", and it ends in a lone backslash.
    const std::string texts[] = {
        "plain caf\xc3\xa9",
        "C:\\dir\\x41 \\\\ end\\",
        "tab\there, CR\r, DEL\x7f, ESC\x1b",
        "\xc2\x9b\xe2\x80\xae\xe2\x80\xa8\xef\xbb\xbf joiner\xe2\x80\x8d",
        "\xff\xfe bytes",
    };
    for (const std::string& original : texts) {
        const std::string editable = text::shown(original, Shown::Editable);
        std::string back;
        std::string problem;
        EXPECT_TRUE(text::unshown(editable, back, problem)) << problem;
        EXPECT_EQ(back, original) << editable;
    }
    EXPECT_EQ(text::shown("a\tb\\c", Shown::Editable), "a\tb\\\\c");
    for (const char* wrong : {"C:\\dir", "end\\", "\\x4", "\\u12", "\\ud800", "\\q"}) {
        std::string back;
        std::string problem;
        EXPECT_FALSE(text::unshown(wrong, back, problem)) << wrong;
        EXPECT_NE(problem.find("is no escape"), std::string::npos) << problem;
    }
}

#include "entries_listing.h"

#include "entries.h"
#include "textlines.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A file of the entries the program writes for these answers, Unix style.
std::string fileOf(const std::vector<entries::Answers>& Entries)
{
    std::string document = entries::header;
    for (const entries::Answers& entry : Entries)
        document += entries::elementOf(entry, true);
    return text::toDisk(document + entries::closingLine);
}

// Reads the file through each visitor in turn, a few bytes at a time.
void readThrough(const std::string& File, std::initializer_list<entries::EntryVisitor*> Passes)
{
    for (entries::EntryVisitor* pass : Passes) {
        const entries::Reading::Outcome read = entries::readEntries(testsupport::Trickle(File, 5), *pass).What;
        EXPECT_TRUE(read == entries::Reading::Outcome::Done || read == entries::Reading::Outcome::Ended);
    }
}

const std::vector<entries::Answers> kThree = {
    {"First", {"nothing here"}, "a@x", "ann", "2026-01-01"},
    {"Second", {"the word spl", "it over a line end"}, "b@x", "bob", "2026-01-02"},
    {"THIRD title", {"x"}, "c@x", "cy", "2026-01-03"},
};

}  // namespace

// Each entry is one line of tab-separated fields whatever its fields hold.
TEST(Listed, EscapesWhatWouldBreakALineOrActOnATerminal)
{
    const struct {
        const char* Field;
        bool ToTerminal;
        const char* Shown;
    } cases[] = {
        {"back\\slash", false, "back\\\\slash"},
        {"a\tb", false, "a\\tb"},
        {"two\nlines", false, "two\\nlines"},
        {"cr\r", false, "cr\\r"},
        {"\x1b[2J", true, "\\x1b[2J"},
        {"\xc2\x9b"
         "2J",
         true, "\\u009b2J"},
        {"caf\xc3\xa9", true, "caf\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entries::listed(c.Field, c.ToTerminal), c.Shown) << c.Field;
}

TEST(Listing, FindsTextInTitlesAndMessagesInEitherCaseAcrossLineEnds)
{
    const std::string file = fileOf(kThree);
    const struct {
        const char* Text;
        const char* Listed;
    } cases[] = {
        {"", "1\t2026-01-01\tFirst\tann\ta@x\n2\t2026-01-02\tSecond\tbob\tb@x\n3\t2026-01-03\tTHIRD title\tcy\tc@x\n"},
        {"third", "3\t2026-01-03\tTHIRD title\tcy\tc@x\n"},
        {"SPL\nIT", "2\t2026-01-02\tSecond\tbob\tb@x\n"},  // a text that spans the message's line end
        {"nowhere", ""},
    };
    for (const auto& c : cases) {
        std::string printed;
        entries::Listing listing(c.Text, false, [&printed](std::string_view Text) { printed += Text; });
        readThrough(file, {&listing});
        EXPECT_EQ(printed, c.Listed) << c.Text;
    }
}

TEST(Show, PrintsTheFieldsAndTheMessageOfOneEntry)
{
    const std::string file = fileOf(kThree);
    entries::EntryFinder finder(2);
    std::string message;
    entries::MessagePrinter printer(2, false, [&message](std::string_view Text) { message += Text; });
    readThrough(file, {&finder, &printer});
    ASSERT_TRUE(finder.Found);
    EXPECT_EQ(entries::shownFields(finder.Entry, false), "Title: Second\nDate: 2026-01-02\nUser: bob\nE-Mail: b@x\n\n");
    EXPECT_EQ(message, "the word spl\nit over a line end\n");
    entries::EntryFinder beyond(4);
    readThrough(file, {&beyond});
    EXPECT_FALSE(beyond.Found);
}

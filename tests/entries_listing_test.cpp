#include "entries_listing.h"

#include "entries.h"
#include "textlines.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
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
TEST(Listed, EscapesWhatWouldBreakALine)
{
    EXPECT_EQ(entries::listed("back\\slash, a\tb, two\nlines, cr\r, \x1b[2J"),
              "back\\\\slash, a\\tb, two\\nlines, cr\\r, \\x1b[2J");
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
        entries::Listing listing(c.Text, [&printed](std::string_view Text) {
            printed += std::string(Text.substr(0, Text.rfind('\t'))) + "\n";  // the name has a test of its own
            return true;
        });
        readThrough(file, {&listing});
        EXPECT_EQ(printed, c.Listed) << c.Text;
    }
}

// A long message is looked in a piece of many lines at a time: a text is
// found wherever it stands, across a line end that is also the end of a piece.
TEST(Listing, FindsTextThatSpansThePiecesOfALongMessage)
{
    std::vector<entries::Answers> long_messages;
    for (std::size_t split = 640; split < 670; ++split) {
        entries::Answers entry{std::to_string(split), std::vector<std::string>(800, std::string(99, 'x')), "e", "u",
                               "d"};
        entry.Message[split] += "Ab";
        entry.Message[split + 1].insert(0, "cD");
        long_messages.push_back(entry);
    }
    long_messages.push_back({"none", std::vector<std::string>(800, std::string(101, 'x')), "e", "u", "d"});
    // The second text has all but its last byte before the line end.
    for (const char* text : {"ab\ncd", "ab\n"}) {
        std::string printed;
        entries::Listing listing(text, [&printed](std::string_view Text) {
            printed += Text;
            return true;
        });
        readThrough(fileOf(long_messages), {&listing});
        EXPECT_EQ(listing.listed(), static_cast<std::int64_t>(long_messages.size() - 1)) << text << printed;
    }
}

// A text longer than the lines it spans is found across all of them, only
// where they hold it in order; one that begins with a line end is found at
// the start of the line after it.
TEST(Listing, FindsTextThatSpansManyShortLines)
{
    const std::string file = fileOf({
        {"spans", {"xA", "b", "", "C", "dx"}, "e", "u", "d"},
        {"one line short", {"xA", "b", "C", "dx"}, "e", "u", "d"},
        {"begins a line", {"a", "long enough to be longer than the text", "a", "b", "", "c", "d"}, "e", "u", "d"},
    });
    for (const auto& [text, listed] : {std::pair{"a\nb\n\nc\nd", "13"}, {"\nlong", "3"}, {"\nc\nd", "123"}}) {
        std::string printed;
        entries::Listing listing(text, [&printed](std::string_view Text) {
            printed += Text.front();  // the number
            return true;
        });
        readThrough(file, {&listing});
        EXPECT_EQ(printed, listed) << text;
    }
}

TEST(Show, PrintsTheFieldsAndTheMessageOfOneEntry)
{
    const std::string file = fileOf(kThree);
    entries::EntryFinder finder(2);
    std::string message;
    entries::MessagePrinter printer(2, entries::Showing::Escaped, [&message](std::string_view Text) {
        message += Text;
        return true;
    });
    readThrough(file, {&finder, &printer});
    ASSERT_TRUE(finder.Found);
    EXPECT_EQ(entries::shownFields(finder.Entry, entries::Showing::Escaped),
              "Title: Second\nDate: 2026-01-02\nUser: bob\nE-Mail: b@x\n\n");
    EXPECT_EQ(message, "the word spl\nit over a line end\n");
    entries::EntryFinder beyond(4);
    readThrough(file, {&beyond});
    EXPECT_FALSE(beyond.Found);
}

// --show keeps tabs and escapes what acts; --raw gives the text as typed.
TEST(Show, EscapesOrGivesTheTextAsTyped)
{
    const std::string file = fileOf({{"t\xc2\x9b"
                                      "8m\tx",
                                      {"\xe2\x80\xae"
                                       "evil\tline\r"},
                                      "e",
                                      "u",
                                      "d"}});
    for (const auto& [how, fields, message] :
         {std::tuple{entries::Showing::Escaped, "Title: t\\u009b8m\tx\n", "\\u202eevil\tline\\r\n"},
          std::tuple{entries::Showing::Raw,
                     "Title: t\xc2\x9b"
                     "8m\tx\n",
                     "\xe2\x80\xae"
                     "evil\tline\r\n"}}) {
        entries::EntryFinder finder(1);
        std::string printed;
        entries::MessagePrinter printer(1, how, [&printed](std::string_view Text) {
            printed += Text;
            return true;
        });
        readThrough(file, {&finder, &printer});
        EXPECT_EQ(entries::shownFields(finder.Entry, how).substr(0, std::string(fields).size()), fields);
        EXPECT_EQ(printed, message);
    }
}

// An output that takes no more ends the reading at once.
TEST(Listing, EndsWhenTheOutputTakesNoMore)
{
    const std::string file = fileOf(kThree);
    int printed = 0;
    entries::Listing listing("", [&printed](std::string_view) { return ++printed < 2; });
    EXPECT_EQ(entries::readEntries(testsupport::Trickle(file, 5), listing).What, entries::Reading::Outcome::Done);
    EXPECT_EQ(printed, 2);
}

// An entry's name is the hash of its bytes, the same in every version: these
// were computed by another implementation of XXH3.
TEST(Listing, NamesEachEntryByTheHashOfItsBytes)
{
    const std::string file =
        text::toDisk(std::string(entries::header) + entries::elementOf({"one", {"hi"}, "e", "u", "d"}, false) +
                     entries::elementOf({"one", {"hi"}, "e", "u", "d"}, true) + entries::closingLine);
    std::string printed;
    entries::Listing listing("", [&printed](std::string_view Text) {
        printed += Text;
        return true;
    });
    readThrough(file, {&listing});
    EXPECT_EQ(printed, "1\td\tone\tu\te\tc94728729a89\n2\td\tone\tu\te\ta2d0fd0301d9\n");
}

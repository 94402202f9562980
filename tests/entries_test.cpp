#include "entries.h"
#include "entries_id.h"
#include "textlines.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <string_view>
#include <tuple>
#include <utility>

#include <algorithm>
#include <string>

namespace {

struct EscapeCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    std::string typed;
    std::string written;
};

class Escaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escaping, MakesTypedTextFitForTheFile) { EXPECT_EQ(entries::escaped(GetParam().typed), GetParam().written); }

// The number of replacements depends on where decoding fails. E2 82 is a valid beginning, so with
// x after it the two bytes share one EF BF BD. C0 and AF can each begin no character, so they give
// two. A0 may not follow ED, so the surrogate gives three, one for each byte.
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

// ---- reading back -------------------------------------------------------------

namespace {

class Collected final : public entries::EntryVisitor {
public:
    explicit Collected(bool WantsMessages = true) : WantsMessages(WantsMessages) {}
    void messageLine(std::int64_t, std::string_view Line) override { Lines += std::string(Line) + "|"; }
    // A message not wanted is checked in a pass of its own, which must come to the same verdict.
    bool wantsMessage(std::int64_t) const override { return WantsMessages; }
    bool entryRead(std::int64_t, const entries::Fields& Entry) override
    {
        Titles += Entry.Title + "|";
        return true;
    }
    std::string Lines;
    std::string Titles;
    bool WantsMessages;
};

entries::Reading readText(const std::string& File, Collected& Visitor, std::size_t Piece = 7)
{
    return entries::readEntries(testsupport::Trickle(File, Piece), Visitor);
}

}  // namespace

// Whatever pieces the file arrives in, both styles read back as typed.
TEST(EntriesReader, ReadsWhatTheProgramWrote)
{
    entries::Answers windows{"a & b", {"one <line>"}, "e", "u", "d"};
    // The title ends in a real carriage return, while the last line holds the five typed
    // characters of a reference to one. Escaping the typed ampersand keeps the two apart when they
    // are read back.
    entries::Answers unix{"t\r", {"\tfirst", "", "x&#13;"}, "e", "u", "d"};
    const std::string file = text::toDisk(std::string(entries::header) + entries::elementOf(windows, false) +
                                          entries::elementOf(unix, true) + entries::closingLine);
    for (std::size_t piece : {1, 7, 4096}) {
        Collected seen;
        EXPECT_EQ(readText(file, seen, piece).What, entries::Reading::Outcome::Ended);
        EXPECT_EQ(seen.Titles, "a & b|t\r|");
        EXPECT_EQ(seen.Lines, "one <line>|\tfirst||x&#13;|");
    }
}

// Every cut and every changed byte of a file is read to a verdict, never past
// its end (the sanitizers watch), and one cut short is never taken whole.
// A damaged file is told alike whether its messages are wanted or only checked.
entries::Reading verdictOn(const std::string& File, std::size_t Piece)
{
    Collected wanted(true);
    Collected checked(false);
    const entries::Reading read = readText(File, wanted, Piece);
    const entries::Reading passed = readText(File, checked, Piece);
    EXPECT_EQ(std::tie(read.What, read.Entry, read.Offset), std::tie(passed.What, passed.Entry, passed.Offset))
        << testing::PrintToString(File);
    EXPECT_EQ(wanted.Titles, checked.Titles);
    return read;
}

TEST(EntriesReader, EveryDamagedFileEndsInAVerdict)
{
    entries::Answers typed{"title", {"message"}, "e", "u", "d"};
    entries::Answers lines{
        "lines", {"caf\xc3\xa9 &amp; \xe2\x82\xac", "", "a<b>, long enough for a word at a time"}, "e", "u", "d"};
    const std::string file =
        text::toDisk(std::string(entries::header) + entries::elementOf(typed, false) + entries::elementOf(typed, true) +
                     entries::elementOf(lines, true) + entries::closingLine);
    ASSERT_EQ(verdictOn(file, 7).What, entries::Reading::Outcome::Ended);
    for (std::size_t cut = 0; cut < file.size(); ++cut)
        EXPECT_NE(verdictOn(file.substr(0, cut), 1 + cut % 11).What, entries::Reading::Outcome::Ended) << cut;
    for (std::size_t at = 0; at < file.size(); ++at) {
        for (const char c : {'<', '&', '\n', '\r', 'x', '\x80'}) {
            std::string damaged = file;
            damaged[at] = c;
            const entries::Reading read = verdictOn(damaged, 1 + at % 11);
            EXPECT_TRUE(read.Offset >= 0 && read.Offset <= static_cast<std::int64_t>(damaged.size())) << at;
        }
    }
}

// A file made by hand may hold what the program never writes: a byte XML
// forbids, text that is not UTF-8, a non-character. Such a file is refused
// where the byte stands, in a field and in a message alike; what the
// program does write is read.
TEST(EntriesReader, RefusesBytesTheProgramNeverWrites)
{
    using namespace std::string_view_literals;
    const struct {
        std::string_view Text;
        bool Read;
    } cases[] = {
        {"plain text, long enough for a word at a time", true},
        {"tab\tDEL\x7f C1 \xc2\x9b U+FFFD \xef\xbf\xbd \xf0\x9f\x90\x9f", true},
        {"esc \x1b[2J", false},
        {"osc \x1b]52;c;eA==\x07", false},
        {"a raw \r in the line", false},
        {"nul \x00 inside"sv, false},
        {"not UTF-8 \xff\xfe", false},
        {"overlong \xc0\x80", false},
        {"a lone \x9b byte", false},
        {"a surrogate \xed\xa0\x80", false},
        {"cut short \xe2\x82", false},
        {"U+FFFE \xef\xbf\xbe", false},
        {"U+FFFF \xef\xbf\xbf", false},
    };
    const std::string start =
        std::string(entries::header) + entries::elementOf({"first", {"m"}, "e", "u", "d"}, true) + entries::entryStart;
    for (const auto& c : cases) {
        const std::string text(c.Text);
        const std::string inTitle = text::toDisk(start) + "\t\t<title>" + text + "</title>\r\n" +
                                    text::toDisk(std::string(entries::messageStart) + "m\n" + entries::messageEnd +
                                                 "\t\t<email>e</email>\n\t\t<user>u</user>\n\t\t<date>d</date>\n" +
                                                 entries::entryEnd + entries::closingLine);
        const std::string inMessage = text::toDisk(start + "\t\t<title>t</title>\n" + entries::messageStart) + text +
                                      "\r\n" +
                                      text::toDisk(std::string(entries::messageEnd) +
                                                   "\t\t<email>e</email>\n\t\t<user>u</user>\n\t\t<date>d</date>\n" +
                                                   entries::entryEnd + entries::closingLine);
        const std::int64_t titleAt = static_cast<std::int64_t>(text::toDisk(start).size());
        const std::int64_t lineAt =
            titleAt + static_cast<std::int64_t>(text::toDisk("\t\t<title>t</title>\n\t\t<message>\n").size());
        for (const auto& [file, at] : {std::pair{inTitle, titleAt}, std::pair{inMessage, lineAt}}) {
            const entries::Reading read = verdictOn(file, 7);
            if (c.Read) {
                EXPECT_EQ(read.What, entries::Reading::Outcome::Ended) << c.Text;
                continue;
            }
            EXPECT_EQ(read.What, entries::Reading::Outcome::NotTheLayout) << c.Text;
            EXPECT_EQ(read.Entry, 2) << c.Text;
            EXPECT_EQ(read.Offset, at) << c.Text;
        }
    }
}

namespace {

// What a reading tells of each entry's place and name.
class Places final : public entries::EntryVisitor {
public:
    explicit Places(bool Fields) : Fields(Fields) {}
    void messageLine(std::int64_t, std::string_view) override {}
    bool wantsMessage(std::int64_t) const override { return false; }
    bool wantsFields() const override { return Fields; }
    bool entryRead(std::int64_t Number, const entries::Fields& Entry) override
    {
        Told += std::to_string(Number) + "@" + std::to_string(Entry.Offset) + "+" + std::to_string(Entry.Length) + ":" +
                entries::idOf(Entry.Hash) + " ";
        return true;
    }
    bool Fields;
    std::string Told;
};

}  // namespace

// The quick reading of names tells every entry as the whole reading does,
// whatever pieces the file comes in, an entry longer than what it holds at
// once among them; it never takes a file that is not in the layout whole.
TEST(EntriesReader, TheQuickReadingOfNamesTellsWhatTheWholeOneTells)
{
    const entries::Answers small{"t", {"m"}, "e", "u", "d"};
    entries::Answers large{"long", {}, "e", "u", "d"};
    large.Message.assign(9000, std::string(300, 'x'));  // 2.7 MB, past any piece it reads
    const std::string file =
        text::toDisk(std::string(entries::header) + entries::elementOf(small, false) + entries::elementOf(large, true) +
                     entries::elementOf(small, true) + entries::closingLine);
    Places whole(true);
    ASSERT_EQ(entries::readEntries(testsupport::Trickle(file, 4096), whole).What, entries::Reading::Outcome::Ended);
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4099}}) {
        Places quick(false);
        EXPECT_EQ(entries::scanEntries(testsupport::Trickle(file, piece), quick).What,
                  entries::Reading::Outcome::Ended);
        EXPECT_EQ(quick.Told, whole.Told) << piece;
    }
    // The file's first piece ends inside the last line of the long entry.
    const std::size_t split = file.find("\r\n\t</entry>\r\n", file.find("<title>long")) + 5;
    std::size_t given = 0;
    const entries::ByteSource splitSource = [&](char* Buffer, std::size_t Count) {
        const std::size_t piece = std::min(Count, (given < split ? split : file.size()) - given);
        file.copy(Buffer, piece, given);
        given += piece;
        return static_cast<std::int64_t>(piece);
    };
    Places splitUp(false);
    EXPECT_EQ(entries::scanEntries(splitSource, splitUp).What, entries::Reading::Outcome::Ended);
    EXPECT_EQ(splitUp.Told, whole.Told) << "a last line in two pieces";
    for (std::size_t cut : {std::size_t{20}, std::size_t{100}, file.size() - 30, file.size() - 1}) {
        Places quick(false);
        EXPECT_NE(entries::scanEntries(testsupport::Trickle(file.substr(0, cut), 4096), quick).What,
                  entries::Reading::Outcome::Ended)
            << cut;
    }
    Places quick(false);
    EXPECT_EQ(entries::scanEntries(testsupport::Trickle(file + "x", 4096), quick).What,
              entries::Reading::Outcome::NotTheLayout);
}

// A long file whose reads come whole is read ahead while its entries are
// parsed; it reads as one trickled in small pieces does, whole and damaged
// anywhere, an entry as long as a line may be among its entries.
TEST(EntriesReader, ALongFileReadAheadReadsAsOneReadInSmallPieces)
{
    std::string text(entries::header);
    for (int i = 0; i < 3000; ++i) {
        entries::Answers typed{"entry " + std::to_string(i), {}, "e", "u", "d"};
        for (int line = 0; line < i % 9; ++line)
            typed.Message.push_back(std::string(static_cast<std::size_t>(i * 37 % 300), 'a' + line) + " & caf\xc3\xa9");
        if (i == 1500)
            typed.Message.push_back(std::string(65000, 'l'));
        text += entries::elementOf(typed, typed.Message.size() != 1 || i % 2 != 0);
    }
    const std::string file = text::toDisk(text + entries::closingLine);
    const auto sameReading = [](const std::string& File) {
        Collected whole;
        Collected trickled;
        const entries::Reading ahead = readText(File, whole, std::size_t{1} << 20);
        const entries::Reading inPieces = readText(File, trickled, 4093);
        EXPECT_EQ(std::tie(ahead.What, ahead.Entry, ahead.Offset),
                  std::tie(inPieces.What, inPieces.Entry, inPieces.Offset));
        EXPECT_EQ(whole.Titles, trickled.Titles);
        EXPECT_EQ(whole.Lines, trickled.Lines);
        Places placedAhead(true);
        Places placedInPieces(true);
        entries::readEntries(testsupport::Trickle(File, std::size_t{1} << 20), placedAhead);
        entries::readEntries(testsupport::Trickle(File, 4093), placedInPieces);
        EXPECT_EQ(placedAhead.Told, placedInPieces.Told);
        return ahead;
    };
    ASSERT_GT(file.size(), std::size_t{2} << 20);  // many pieces of what is read at once
    EXPECT_EQ(sameReading(file).What, entries::Reading::Outcome::Ended);
    for (std::size_t at = file.size() / 40; at < file.size(); at += file.size() / 40 + 4099) {
        std::string damaged = file;
        damaged[at] = '\x01';
        EXPECT_EQ(sameReading(damaged).What, entries::Reading::Outcome::NotTheLayout) << at;
        EXPECT_NE(sameReading(file.substr(0, at)).What, entries::Reading::Outcome::Ended) << at;
    }
    // A line longer than any the program writes is refused wherever the reads end.
    std::string tooLong = file;
    tooLong.insert(file.find(std::string(65000, 'l')), 1000, 'l');
    EXPECT_EQ(sameReading(tooLong).What, entries::Reading::Outcome::NotTheLayout);
}

/*
 * Checks how a line reader splits a byte stream into lines that must fit a fixed buffer, and how
 * line ends are turned into CR LF for the disk. ReadAll drives the reader over a source that
 * yields a few bytes at a time and collects each read until the end. The tests compare those lists
 * for different buffer sizes, refill steps and ways of treating an overlong line.
 */
#include "textlines.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Result = text::LineReader::Result;

using testsupport::Trickle;

using Rest = text::LineReader::Rest;
constexpr Rest Skipped = Rest::Skipped;
constexpr Rest Kept = Rest::Kept;

// Every read as "text|result" until the end.
std::vector<std::string> ReadAll(const std::string& Input, std::size_t Size, Rest Longer, std::size_t Step = 1)
{
    text::LineReader reader(Trickle(Input, Step));
    std::vector<std::string> reads;
    std::vector<char> buffer(Size);
    for (;;) {
        const Result result = reader.read(buffer.data(), Size, Longer, text::LineReader::Cut::WholeCharacters);
        if (result == Result::End)
            return reads;
        // The buffer is taken as a C string, so this relies on the reader ending each read with a
        // NUL.
        reads.push_back(std::string(buffer.data()) + (result == Result::Partial ? "|more" : ""));
    }
}

using Reads = std::vector<std::string>;

TEST(LineReader, LineEnds)
{
    // A step of 1 puts CR and LF into separate refills; 4096 delivers the whole input at once.
    for (std::size_t step : {1u, 3u, 4096u}) {
        EXPECT_EQ(ReadAll("a\nb\r\n\r\nc", 8, Skipped, step), (Reads{"a", "b", "", "c"}));
        // Only the CR directly before the LF belongs to the line end; the earlier ones are
        // content.
        EXPECT_EQ(ReadAll("a\rb\r\r\n", 8, Skipped, step), (Reads{"a\rb\r"}));
        EXPECT_EQ(ReadAll("", 8, Skipped, step), Reads{});
    }
}

TEST(LineReader, LongLinesAreCutOrContinued)
{
    // Size 4 keeps 3 bytes; a CR LF after them does not count against it.
    EXPECT_EQ(ReadAll("abc\r\nabcd\nx\n", 4, Skipped), (Reads{"abc", "abc", "x"}));
    EXPECT_EQ(ReadAll("abcdefg\nx\n", 4, Kept), (Reads{"abc|more", "def|more", "g", "x"}));
    // No LF follows this CR, so it is content and comes as a read of its own.
    EXPECT_EQ(ReadAll("abc\r", 4, Kept), (Reads{"abc|more", "\r"}));
}

TEST(LineReader, CutNeverSplitsAUtf8Character)
{
    const std::string euro = "\xE2\x82\xAC";
    // Three bytes fit and "ab" takes two, so the three-byte euro sign is left out whole.
    EXPECT_EQ(ReadAll("ab" + euro + "c\n", 4, Skipped), (Reads{"ab"}));
    EXPECT_EQ(ReadAll("ab" + euro + "c\n", 4, Kept), (Reads{"ab|more", euro + "|more", "c"}));
    EXPECT_EQ(ReadAll("a" + euro + "\n", 5, Skipped), (Reads{"a" + euro}));
}

TEST(LineReader, FailureIsToldApartFromTheEnd)
{
    // A negative count is the source's failure, where 0 would be its end.
    text::LineReader reader([](char*, std::size_t) -> std::int64_t { return -1; });
    char buffer[8];
    EXPECT_EQ(reader.read(buffer, sizeof buffer, Skipped, text::LineReader::Cut::AnyByte), Result::Error);
}

TEST(TextLines, ToDisk) { EXPECT_EQ(text::toDisk("a\nb\n\n"), "a\r\nb\r\n\r\n"); }

}  // namespace

// The console above its system's file: a console system of the test's own
// stands for a terminal whose line editor shows the prompts, and hands out
// what the user typed in the reads a terminal gives.
#include "console.h"
#include "console_system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

struct PretendTerminal {
    std::deque<std::string> Reads;  // what each read of the input gives
    std::vector<std::string> Prompts;
    std::vector<console::system::Paste> Pastes;
    std::string Shown;
    int KeysWaitedFor = 0;
} terminal;

}  // namespace

namespace console::system {

bool startLineEditing() { return true; }
std::int64_t readInput(char* Buffer, std::size_t Count, const std::string& Prompt, Paste Kind)
{
    terminal.Prompts.push_back(Prompt);
    terminal.Pastes.push_back(Kind);
    if (terminal.Reads.empty())
        return 0;
    std::string& next = terminal.Reads.front();
    const std::size_t taken = next.copy(Buffer, Count);
    next.erase(0, taken);
    if (next.empty())
        terminal.Reads.pop_front();
    return static_cast<std::int64_t>(taken);
}
bool inputHungUp() { return false; }
void writeOutput(std::string_view Text) { terminal.Shown.append(Text.data(), Text.size()); }
void flushOutput() {}
bool outputWritten() { return true; }
bool outputIsTerminal() { return true; }
std::vector<std::string> arguments(int, char**) { return {}; }
bool waitsForKeys() { return true; }
bool consoleIsOwn() { return false; }
bool pausePromptsItself() { return false; }
void waitForKey(bool, const char*) { ++terminal.KeysWaitedFor; }

}  // namespace console::system

// One session, in order: the console keeps its state from read to read, as
// the program's one console does.
TEST(Console, ReadsAnswersAsTheMenuNeedsThem)
{
    using console::Input;
    char answer[8];

    // The prompt goes to the line editor, which shows it; what was said
    // before it, up to its line end, is shown at once.
    console::write("Loading...\nTitle: ");
    EXPECT_EQ(terminal.Shown, "Loading...\n");
    terminal.Reads = {"fir", "st\n"};
    ASSERT_EQ(console::readLine(answer, sizeof answer), Input::Line);
    EXPECT_STREQ(answer, "first");
    EXPECT_EQ(terminal.Prompts.front(), "Title: ");
    EXPECT_EQ(terminal.Pastes.front(), console::system::Paste::FirstLine);

    // NUL bytes are dropped as if never typed; a longer answer keeps what
    // fits and the rest of its line goes.
    terminal.Reads = {std::string("a\0b\n", 4), "0123456789\n", "next\n"};
    ASSERT_EQ(console::readLine(answer, sizeof answer, console::Answer::Choice), Input::Line);
    EXPECT_STREQ(answer, "ab");
    EXPECT_EQ(terminal.Pastes.back(), console::system::Paste::Dropped);
    ASSERT_EQ(console::readLine(answer, sizeof answer), Input::Line);
    EXPECT_STREQ(answer, "0123456");
    ASSERT_EQ(console::readLine(answer, sizeof answer), Input::Line);
    EXPECT_STREQ(answer, "next");

    // A message line longer than its buffer goes on in the next piece.
    terminal.Reads = {"0123456789\n"};
    ASSERT_EQ(console::readPiece(answer, sizeof answer), Input::Partial);
    EXPECT_STREQ(answer, "0123456");
    EXPECT_EQ(terminal.Pastes.back(), console::system::Paste::EveryLine);
    ASSERT_EQ(console::readPiece(answer, sizeof answer), Input::Line);
    EXPECT_STREQ(answer, "789");

    // The end of the input ends every later read, and the pause waits for
    // no key that can no longer come.
    ASSERT_EQ(console::readLine(answer, sizeof answer), Input::Ended);
    EXPECT_STREQ(answer, "");
    terminal.Reads = {"late\n"};
    EXPECT_EQ(console::readLine(answer, sizeof answer), Input::Ended);
    console::pause();
    EXPECT_EQ(terminal.KeysWaitedFor, 0);
}

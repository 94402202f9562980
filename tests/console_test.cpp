// The console above its system's file: a console system of the test's own
// stands for a terminal whose line editor shows the prompts, and hands out
// what the user typed in the reads a terminal gives.
#include "console.h"
#include "console_system.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

struct PretendTerminal {
    std::deque<std::string> Reads;  // what each read of the input gives
    std::vector<std::string> Prompts;
    std::vector<console::system::Paste> Pastes;
    std::vector<std::size_t> Longest;  // of each line read, as the editor is told
    std::string Shown;
    int KeysWaitedFor = 0;
} terminal;

}  // namespace

namespace console::system {

bool startLineEditing() { return true; }
std::int64_t readInput(char* Buffer, std::size_t Count, const std::string& Prompt, const Answering& Line)
{
    terminal.Prompts.push_back(Prompt);
    terminal.Pastes.push_back(Line.Kind);
    terminal.Longest.push_back(Line.Longest);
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
void writeOutputAsBytes() {}
bool outputWritten() { return true; }
void holdInterruptionsInThisThread() {}
void allowInterruptionsInThisThread() {}
std::vector<std::string> arguments(int, char**) { return {}; }
bool waitsForKeys() { return true; }
bool consoleIsOwn() { return false; }
bool pausePromptsItself() { return false; }
void waitForKey(bool, const char*) { ++terminal.KeysWaitedFor; }
bool atTerminal() { return true; }
std::string environment(const char*) { return std::string(); }
const char* defaultEditor() { return "editor"; }
Edited runEditor(const std::string&, const std::string&) { return Edited::NotStarted; }

}  // namespace console::system

namespace {

// What a read gave, as "line TEXT", "piece TEXT" or "ended TEXT", read into
// a buffer of 8 bytes.
std::string told(console::Input Got, const char* Answer)
{
    const char* kind = Got == console::Input::Line ? "line " : Got == console::Input::Partial ? "piece " : "ended ";
    return kind + std::string(Answer);
}

std::string lineRead(console::Answer Kind = console::Answer::Field)
{
    char answer[8];
    const console::Input got = console::readLine(answer, sizeof answer, Kind);
    return told(got, answer);
}

std::string pieceRead()
{
    char answer[8];
    const console::Input got = console::readPiece(answer, sizeof answer);
    return told(got, answer);
}

}  // namespace

// One session, in order: the console keeps its state from read to read, as
// the program's one console does.
TEST(Console, ReadsAnswersAsTheMenuNeedsThem)
{
    // The prompt goes to the line editor, which shows it; what was said
    // before it, up to its line end, is shown at once.
    console::write("Loading...\nTitle: ");
    EXPECT_EQ(terminal.Shown, "Loading...\n");
    terminal.Reads = {"fir", "st\n"};
    EXPECT_EQ(lineRead(), "line first");
    EXPECT_EQ(terminal.Prompts.front(), "Title: ");
    EXPECT_EQ(terminal.Pastes.front(), console::system::Paste::FirstLine);
    EXPECT_EQ(terminal.Longest.front(), 7U) << "what the answer's buffer holds";

    // NUL bytes are dropped as if never typed; a longer answer keeps what
    // fits and the rest of its line goes.
    terminal.Reads = {std::string("a\0b\n", 4), "0123456789\n", "next\n"};
    EXPECT_EQ(lineRead(console::Answer::Choice), "line ab");
    EXPECT_EQ(terminal.Pastes.back(), console::system::Paste::Dropped);
    EXPECT_EQ(lineRead(), "line 0123456");
    EXPECT_EQ(lineRead(), "line next");

    // A message line longer than its buffer goes on in the next piece.
    terminal.Reads = {"0123456789\n"};
    EXPECT_EQ(pieceRead(), "piece 0123456");
    EXPECT_EQ(terminal.Pastes.back(), console::system::Paste::EveryLine);
    EXPECT_EQ(terminal.Longest.back(), 7U);
    EXPECT_EQ(pieceRead(), "line 789");

    // The end of the input ends every later read, and the pause waits for
    // no key that can no longer come.
    EXPECT_EQ(lineRead(), "ended ");
    terminal.Reads = {"late\n"};
    EXPECT_EQ(lineRead(), "ended ");
    console::pause();
    EXPECT_EQ(terminal.KeysWaitedFor, 0);
}

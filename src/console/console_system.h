// What each system's console file (console_posix.cpp, console_windows.cpp)
// gives the console: raw input, line editing and the wait for a key.
#ifndef QUILLET_CONSOLE_SYSTEM_H
#define QUILLET_CONSOLE_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace console::system {

// Starts line editing when the console is a terminal that allows it; true
// when it is then the editor that shows each prompt.
bool startLineEditing();
// What a paste at a terminal gives the line being read: nothing, its first
// line, or each of its lines as a line of its own.
enum class Paste { Dropped, FirstLine, EveryLine };
// The line being read: what a paste gives it, and the most bytes it holds
// (0: any number), which a line editor keeps to; there a message line
// (Paste::EveryLine) that reaches them goes on as a line of its own.
struct Answering {
    Paste Kind = Paste::FirstLine;
    std::size_t Longest = 0;
};

// Reads console input: up to Count bytes, 0 at the end, -1 on failure.
// Where lines are edited, a line at a time, shown after Prompt; elsewhere
// the prompt has been written already.
std::int64_t readInput(char* Buffer, std::size_t Count, const std::string& Prompt, const Answering& Line);
// True when the last failed read failed because the terminal was closed.
bool inputHungUp();

// The program's output: to a console as the console's own text, to a pipe
// or a file as bytes.
void writeOutput(std::string_view Text);
// From now on the output is bytes as they stand, at a terminal too (JSON,
// which is UTF-8 wherever it goes).
void writeOutputAsBytes();
void flushOutput();
// Flushes the output; false when anything written so far could not be.
bool outputWritten();

// Holds back in the calling thread, until allowed again, the signals by
// which a user interrupts or suspends the program, so that a thread started
// meanwhile never takes them; nothing where the system sends none.
void holdInterruptionsInThisThread();
void allowInterruptionsInThisThread();

// The program's arguments as UTF-8, without the program's name.
std::vector<std::string> arguments(int Count, char** Values);

// True when a pause waits for a key here: standard input is a terminal or
// a console.
bool waitsForKeys();
// True when the console was made for this program alone, as for a program
// started by a double-click, and is its input and output.
bool consoleIsOwn();
// True when the system's own pause prints its own prompt and line end.
bool pausePromptsItself();
// Waits for one key press, unless TypedAhead (something typed before the
// pause stands for the key), then throws away whatever else was typed; a
// paste counts as one key. Prompt is shown again after a suspension.
void waitForKey(bool TypedAhead, const char* Prompt);

// True when standard input and output are both a terminal (a console), as
// a full-screen editor needs.
bool atTerminal();
// The value of the environment variable Name, empty where it is not set.
std::string environment(const char* Name);
// The editor a user of the system expects where none is named.
const char* defaultEditor();
// Runs Editor, a command for the system's shell, on the file at Path, given
// as its one argument and never as part of the command, and waits for it;
// meanwhile the user's interruptions (Ctrl-C, Ctrl-\\) are the editor's.
enum class Edited { Saved, Failed, NotStarted };
Edited runEditor(const std::string& Editor, const std::string& Path);

}  // namespace console::system

#endif

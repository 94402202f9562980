// The console: lines read from standard input into fixed buffers, text
// written to standard output, and the pause after a command. At a terminal
// the lines are edited (with one history per prompt) where the system allows.
#ifndef QUILLET_CONSOLE_H
#define QUILLET_CONSOLE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace console {

enum class Input {
    Line,     // a whole line was read (a line longer than the buffer is cut)
    Partial,  // the buffer is full and the line goes on: the next read continues it
    Ended,    // the input has ended; the buffer holds an empty text
    HungUp,   // the terminal was closed: what was being typed is abandoned
};

// What a line read answers. At a terminal a paste answers only the prompt
// it was pasted at: at the menu it is dropped whole, at a field its first
// line is the answer, in a message each of its lines is a message line.
enum class Answer { Choice, Field, MessageLine };

// Reads one line into Buffer of Size bytes: at most Size-1 bytes and a NUL,
// cut so that no UTF-8 character is split; the rest of a longer line is
// skipped. The line end (LF, or CR LF) is not stored. Prompts written before
// are flushed first. Once the input has ended every read returns Ended; a
// closed terminal is no answer, and the buffer then holds an empty text.
Input readLine(char* Buffer, std::size_t Size, Answer Kind = Answer::Field);
// As readLine for a line of a message, but a line longer than the buffer is
// delivered in pieces: Partial, then the rest at the next call.
Input readPiece(char* Buffer, std::size_t Size);

void write(std::string_view Text);
void flush();

// For the options, which print without the menu: text to standard output as
// it is (to a console as the console's own text), no line editor started.
void print(std::string_view Text);
// What is printed from now on is the bytes it is, at a terminal too: JSON
// is UTF-8 wherever it goes.
void printAsBytes();
// Flushes what was printed; false when any of it could not be written.
bool printed();
// Standard output written by a thread of its own through a buffer of bounded
// room, for the options that print what they read under a lock: an output
// that takes nothing (a pager left open, a reader suspended, a FIFO nobody
// reads) is told from one that reads by how long handing text over waits,
// without changing the output's descriptor, which the shell shares. The
// thread never takes a user's interruptions: they stay with the program.
// Nothing else may print while it runs.
class OutputThread {
public:
    OutputThread();
    ~OutputThread();
    OutputThread(const OutputThread&) = delete;
    OutputThread& operator=(const OutputThread&) = delete;

    // Hands over as much of Text as the buffer takes, waiting for room while
    // Patience lasts (what was waited is taken off it; a negative Patience
    // waits as long as it takes). Returns how many bytes it took: fewer than
    // all once Patience has run out, none once a write has failed.
    std::size_t hand(std::string_view Text, std::chrono::steady_clock::duration& Patience);
    // True once a write to the output has failed: nothing more is written.
    bool failed();
    // Waits until everything handed over is written; false when any of it
    // could not be.
    bool finish();

private:
    void writeWhatComes();

    std::mutex Guard;
    std::condition_variable Changed;
    std::string Waiting;  // handed over, not yet written
    bool Closing = false;
    bool Failed = false;
    std::thread Writer;
};

// The program's arguments as UTF-8, without the program's name.
std::vector<std::string> arguments(int Count, char** Values);
// Standard input as bytes, NUL bytes included, a piece at a time: up to
// Count bytes, 0 at the end, -1 on a failure.
std::int64_t readInput(char* Buffer, std::size_t Count);

// The editor of a text: $VISUAL, else $EDITOR, else the system's own where
// a user is at a terminal to use it; empty where there is none to run.
std::string chosenEditor();
// True when standard input and output are a terminal.
bool atTerminal();
// Runs Editor on the file at Path and waits until it ends (see
// console_system.h): Saved when it ended well.
enum class Edited { Saved, Failed, NotStarted };
Edited edit(const std::string& Editor, const std::string& Path);

// Prints "Press any key to continue . . . " and, on a terminal, waits for one
// key press; elsewhere it reads nothing. Then ends the line. What was typed
// or pasted ahead goes with the key, so none of it is taken for a choice.
void pause();
// Before the program ends on a failure: where its console window was made
// for it alone (started by a double-click), the window would close with the
// message unread, so a key is waited for. Nothing elsewhere.
void holdLastMessage();

}  // namespace console

#endif

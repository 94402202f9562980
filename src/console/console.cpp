// The console as every system has it: lines read into fixed buffers, the
// prompt held back for a line editor, and the pause; console::system gives
// what differs.
#include "console.h"

#include "console_system.h"
#include "textlines.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace console {

namespace {

bool inputEnded = false;
Answer answering = Answer::Field;
std::size_t longestAnswer = 0;  // in bytes, of the line being read
// Where an editor shows the prompts, the text after the last line end
// written is held back: it is the prompt of the next line read.
std::string heldPrompt;

// At the menu a paste is dropped whole, at a field its first line is the
// answer, in a message each of its lines is a message line.
system::Paste pasteFor(Answer Kind)
{
    switch (Kind) {
    case Answer::Choice:
        return system::Paste::Dropped;
    case Answer::MessageLine:
        return system::Paste::EveryLine;
    case Answer::Field:
        break;
    }
    return system::Paste::FirstLine;
}

bool startEditing()
{
    static const bool started = system::startLineEditing();
    return started;
}

// Console input with NUL bytes dropped, as if they had never been typed.
std::int64_t typedBytes(char* Buffer, std::size_t Count)
{
    for (;;) {
        std::string prompt;
        prompt.swap(heldPrompt);
        const std::int64_t got = system::readInput(Buffer, Count, prompt, {pasteFor(answering), longestAnswer});
        if (got <= 0)
            return got;
        char* const end = std::remove(Buffer, Buffer + got, '\0');
        if (end != Buffer)
            return end - Buffer;
    }
}

text::LineReader& standardInput()
{
    static text::LineReader reader(typedBytes);
    return reader;
}

// At a terminal, a prompt that the end of the input leaves unanswered ends
// its line, as an empty answer would: the next one is not run into it.
Input unanswered(char* Buffer)
{
    if (startEditing()) {
        system::writeOutput(heldPrompt);
        heldPrompt.clear();
        system::writeOutput("\n");
    }
    Buffer[0] = '\0';
    return Input::Ended;
}

Input readInto(char* Buffer, std::size_t Size, text::LineReader::Rest Longer, Answer Kind)
{
    answering = Kind;
    longestAnswer = Size - 1;
    if (startEditing()) {
        if (standardInput().hasBuffered())
            flush();  // the editor shows a prompt only when it reads a line
        system::flushOutput();
    } else if (!standardInput().lineIsBuffered()) {
        // What was said shows before the input is waited for, and in one
        // write for all the answers that were read ahead.
        system::flushOutput();
    }
    if (!inputEnded) {
        switch (standardInput().read(Buffer, Size, Longer, text::LineReader::Cut::WholeCharacters)) {
        case text::LineReader::Result::Line:
            return Input::Line;
        case text::LineReader::Result::Partial:
            return Input::Partial;
        case text::LineReader::Result::Error:
            inputEnded = true;
            if (system::inputHungUp()) {
                flush();
                Buffer[0] = '\0';
                return Input::HungUp;
            }
            break;
        case text::LineReader::Result::End:
            inputEnded = true;
            break;
        }
    }
    return unanswered(Buffer);
}

}  // namespace

Input readLine(char* Buffer, std::size_t Size, Answer Kind)
{
    return readInto(Buffer, Size, text::LineReader::Rest::Skipped, Kind);
}

Input readPiece(char* Buffer, std::size_t Size)
{
    return readInto(Buffer, Size, text::LineReader::Rest::Kept, Answer::MessageLine);
}

void write(std::string_view Text)
{
    if (!startEditing()) {
        system::writeOutput(Text);
        return;
    }
    const std::size_t lineEnd = Text.rfind('\n');
    if (lineEnd == std::string_view::npos) {
        heldPrompt.append(Text.data(), Text.size());
        return;
    }
    system::writeOutput(heldPrompt);
    system::writeOutput(Text.substr(0, lineEnd + 1));
    heldPrompt.assign(Text.data() + lineEnd + 1, Text.size() - lineEnd - 1);
}

void flush()
{
    system::writeOutput(heldPrompt);
    heldPrompt.clear();
    system::flushOutput();
}

void print(std::string_view Text) { system::writeOutput(Text); }

void printAsBytes() { system::writeOutputAsBytes(); }

bool printed() { return system::outputWritten(); }

namespace {

// Enough for the output to be written in large pieces, little enough to
// hold in memory twice (the piece being written and the next).
constexpr std::size_t kOutputRoom = std::size_t{256} << 10;

}  // namespace

OutputThread::OutputThread()
{
    system::holdInterruptionsInThisThread();
    Writer = std::thread(&OutputThread::writeWhatComes, this);  // it keeps them held
    system::allowInterruptionsInThisThread();
}

OutputThread::~OutputThread() { finish(); }

void OutputThread::writeWhatComes()
{
    std::string writing;
    std::unique_lock<std::mutex> lock(Guard);
    for (;;) {
        Changed.wait(lock, [this] { return !Waiting.empty() || Closing; });
        if (Waiting.empty())
            return;
        writing.swap(Waiting);
        Changed.notify_all();  // there is room again
        lock.unlock();
        system::writeOutput(writing);
        const bool written = system::outputWritten();
        writing.clear();
        lock.lock();
        if (!written) {
            Failed = true;
            Waiting.clear();
            Changed.notify_all();
            return;
        }
    }
}

std::size_t OutputThread::hand(std::string_view Text, std::chrono::steady_clock::duration& Patience)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(Guard);
    std::size_t taken = 0;
    while (!Failed && taken < Text.size()) {
        if (Waiting.size() < kOutputRoom) {
            const std::size_t piece = std::min(Text.size() - taken, kOutputRoom - Waiting.size());
            Waiting.append(Text.data() + taken, piece);
            taken += piece;
            Changed.notify_all();
            continue;
        }
        const auto roomFound = [this] { return Waiting.size() < kOutputRoom || Failed; };
        if (Patience < Clock::duration::zero()) {
            Changed.wait(lock, roomFound);
            continue;
        }
        const Clock::time_point start = Clock::now();
        const bool found = Changed.wait_for(lock, Patience, roomFound);
        Patience -= std::min(Patience, Clock::now() - start);
        if (!found)
            break;
    }
    return Failed ? 0 : taken;
}

bool OutputThread::failed()
{
    std::lock_guard<std::mutex> lock(Guard);
    return Failed;
}

bool OutputThread::finish()
{
    if (Writer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(Guard);
            Closing = true;
        }
        Changed.notify_all();
        Writer.join();
    }
    std::lock_guard<std::mutex> lock(Guard);
    return !Failed;
}

std::vector<std::string> arguments(int Count, char** Values) { return system::arguments(Count, Values); }

std::string chosenEditor()
{
    for (const char* name : {"VISUAL", "EDITOR"})
        if (std::string named = system::environment(name); !named.empty())
            return named;
    return system::atTerminal() ? system::defaultEditor() : std::string();
}

bool atTerminal() { return system::atTerminal(); }

Edited edit(const std::string& Editor, const std::string& Path)
{
    flush();
    switch (system::runEditor(Editor, Path)) {
    case system::Edited::Saved:
        return Edited::Saved;
    case system::Edited::Failed:
        return Edited::Failed;
    case system::Edited::NotStarted:
        break;
    }
    return Edited::NotStarted;
}

std::int64_t readInput(char* Buffer, std::size_t Count)
{
    return system::readInput(Buffer, Count, std::string(), {system::Paste::EveryLine, 0});
}

void holdLastMessage()
{
    flush();
    if (!inputEnded && system::consoleIsOwn())
        system::waitForKey(false, "");
}

// One key press is the first byte and whatever came with it; everything
// typed or pasted ahead goes with it. From a pipe nothing is read or dropped.
void pause()
{
    const bool waits = !inputEnded && system::waitsForKeys();
    bool typedAhead = false;
    if (waits) {
        typedAhead = standardInput().hasBuffered();
        standardInput().dropBuffered();
    }
    constexpr const char* kPausePrompt = "Press any key to continue . . . ";
    if (waits && system::pausePromptsItself()) {
        flush();
        system::waitForKey(typedAhead, kPausePrompt);
        return;
    }
    write(kPausePrompt);
    if (waits) {
        flush();
        system::waitForKey(typedAhead, kPausePrompt);
    }
    write("\n");
}

}  // namespace console

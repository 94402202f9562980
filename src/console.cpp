// The console as every system has it: lines read into fixed buffers, the
// prompt held back for a line editor, the pause, and the blocking of
// interruptions; consolesystem gives what differs.
#include "console.h"

#include "console_system.h"
#include "platform.h"
#include "textlines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

// ---- UninterruptedSection ---------------------------------------------------

namespace {
int interruptionBlocks = 0;
}  // namespace

UninterruptedSection::UninterruptedSection()
{
    if (interruptionBlocks++ == 0)
        consolesystem::blockInterruptions();
}

UninterruptedSection::~UninterruptedSection()
{
    if (--interruptionBlocks == 0)
        consolesystem::allowInterruptions();
}

namespace console {

namespace {

bool inputEnded = false;
Answer answering = Answer::Field;
// Where an editor shows the prompts, the text after the last line end
// written is held back: it is the prompt of the next line read.
std::string heldPrompt;

bool startEditing()
{
    static const bool started = consolesystem::startLineEditing();
    return started;
}

// Console input with NUL bytes dropped, as if they had never been typed.
std::int64_t typedBytes(char* Buffer, std::size_t Count)
{
    for (;;) {
        std::string prompt;
        prompt.swap(heldPrompt);
        const std::int64_t got = consolesystem::readInput(Buffer, Count, prompt, answering);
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

Input readInto(char* Buffer, std::size_t Size, text::LineReader::Rest Longer, Answer Kind)
{
    answering = Kind;
    startEditing();
    if (standardInput().hasBuffered())
        flush();  // the editor shows a prompt only when it reads a line
    consolesystem::flushOutput();
    if (!inputEnded) {
        switch (standardInput().read(Buffer, Size, Longer, text::LineReader::Cut::WholeCharacters)) {
        case text::LineReader::Result::Line:
            return Input::Line;
        case text::LineReader::Result::Partial:
            return Input::Partial;
        case text::LineReader::Result::Error:
            // A closed terminal is no answer: what is being typed is
            // abandoned, and the program ends as after any other command.
            if (consolesystem::inputHungUp()) {
                flush();
                std::exit(0);
            }
            inputEnded = true;
            break;
        case text::LineReader::Result::End:
            inputEnded = true;
            break;
        }
    }
    Buffer[0] = '\0';
    return Input::Ended;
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
        consolesystem::writeOutput(Text);
        return;
    }
    const std::size_t lineEnd = Text.rfind('\n');
    if (lineEnd == std::string_view::npos) {
        heldPrompt.append(Text.data(), Text.size());
        return;
    }
    consolesystem::writeOutput(heldPrompt);
    consolesystem::writeOutput(Text.substr(0, lineEnd + 1));
    heldPrompt.assign(Text.data() + lineEnd + 1, Text.size() - lineEnd - 1);
}

void flush()
{
    consolesystem::writeOutput(heldPrompt);
    heldPrompt.clear();
    consolesystem::flushOutput();
}

void holdLastMessage()
{
    flush();
    if (!inputEnded && consolesystem::consoleIsOwn())
        consolesystem::waitForKey(false, "");
}

// One key press is the first byte and whatever came with it; everything
// typed or pasted ahead goes with it. From a pipe nothing is read or dropped.
void pause()
{
    const bool waits = !inputEnded && consolesystem::waitsForKeys();
    bool typedAhead = false;
    if (waits) {
        typedAhead = standardInput().hasBuffered();
        standardInput().dropBuffered();
    }
    constexpr const char* kPausePrompt = "Press any key to continue . . . ";
    if (waits && consolesystem::pausePromptsItself()) {
        flush();
        consolesystem::waitForKey(typedAhead, kPausePrompt);
        return;
    }
    write(kPausePrompt);
    flush();
    if (waits)
        consolesystem::waitForKey(typedAhead, kPausePrompt);
    write("\n");
}

}  // namespace console

}  // namespace platform

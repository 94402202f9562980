// The line editor at a terminal, where the editline library is there: one
// history of earlier answers for each prompt, kept in memory only, and
// pastes taken as the line being read asks (console_system.h).
#ifndef QUILLET_CONSOLE_LINE_EDITOR_POSIX_H
#define QUILLET_CONSOLE_LINE_EDITOR_POSIX_H

#include "console_system.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace console::system::editor {

// Starts the editor on the terminal; false where it cannot run.
bool start();
bool running();
// Whether the terminal is sent the program's own sequences (the marks around
// a paste, a clear screen): not one that says it is dumb or says nothing, nor,
// where the editor runs, one whose description cannot clear its screen.
bool terminalTakesSequences();
// As readInput, from the editor: up to Count bytes of the answer to Prompt,
// which takes no more than Line.Longest bytes. Said is what was written
// since the last answer: Ctrl-L clears the screen and shows it again above
// the prompt.
std::int64_t read(char* Buffer, std::size_t Count, const std::string& Prompt, const Answering& Line,
                  const std::string& Said);

}  // namespace console::system::editor

#endif

// What the console on POSIX systems tells the terminal itself: the marks it
// puts around a paste, when asked for them, where the terminal takes them.
#ifndef QUILLET_CONSOLE_TERMINAL_POSIX_H
#define QUILLET_CONSOLE_TERMINAL_POSIX_H

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace console::system {

// The terminal marks what is pasted, when asked, between these sequences.
constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";
constexpr char kPasteStart[] = "\x1b[200~";
constexpr char kPasteEnd[] = "\x1b[201~";

// A terminal that says it is dumb, or says nothing of what it is, shows
// sequences as the characters they are made of.
inline bool terminalIsNamed()
{
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// Also called from signal handlers, where a failed write can only be let be.
inline void tellTerminal(const char* Sequence)
{
    const ssize_t written = ::write(STDOUT_FILENO, Sequence, std::strlen(Sequence));
    static_cast<void>(written);
}

}  // namespace console::system

#endif

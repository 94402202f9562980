// The signals by which a user interrupts, ends or suspends the program from
// its terminal: held back while a file is being changed, and caught by the
// console so that the terminal is left as it was found.
#ifndef QUILLET_SIGNALS_POSIX_H
#define QUILLET_SIGNALS_POSIX_H

#include <csignal>

namespace signals {

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

}  // namespace signals

#endif

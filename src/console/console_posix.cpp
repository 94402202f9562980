// The console on POSIX systems: line editing at a terminal with the editline
// library and the pause's wait for one key in the terminal's raw mode.
#include "console_system.h"

#include "console_charset_posix.h"
#include "console_line_editor_posix.h"
#include "console_terminal_posix.h"
#include "signals_posix.h"
#include "utf8.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace console::system {

namespace {

// What the program shows at a terminal is in the terminal's character set,
// taken before anything is written, by any thread.
const bool outputIsTerminal = [] {
    const bool terminal = ::isatty(STDOUT_FILENO) != 0;
    if (terminal)
        takeTheTerminalsCharacterSet();
    return terminal;
}();
bool outputAsBytes = false;

}  // namespace

bool startLineEditing() { return ::isatty(STDIN_FILENO) && outputIsTerminal && editor::start(); }

namespace {

int lastInputError = 0;
// What was written since the last answer was read, for the editor to show
// again when the screen is cleared.
std::string saidSinceAnswer;

// A standard input left in non-blocking mode has no data yet, not an end.
std::int64_t readOnce(char* Buffer, std::size_t Count, const std::string& Prompt, const Answering& Line)
{
    if (editor::running())
        return editor::read(Buffer, Count, Prompt, Line, saidSinceAnswer);
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, Buffer, Count);
        if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return got;
        if (errno == EINTR)
            continue;
        pollfd ready = {STDIN_FILENO, POLLIN, 0};
        ::poll(&ready, 1, -1);
    }
}

}  // namespace

void writeOutput(std::string_view Text)
{
    if (outputIsTerminal && !outputAsBytes && terminalSetIsNotUtf8()) {
        const std::string shown = inTerminalSet(Text);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    } else {
        std::fwrite(Text.data(), 1, Text.size(), stdout);
    }
    if (editor::running())
        saidSinceAnswer.append(Text.data(), Text.size());
}

void writeOutputAsBytes() { outputAsBytes = true; }

void flushOutput() { std::fflush(stdout); }

bool outputWritten() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

namespace {

sigset_t maskBeforeHolding;

}  // namespace

void holdInterruptionsInThisThread()
{
    sigset_t held;
    sigemptyset(&held);
    for (int signal : signals::kInterruptions)
        sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &maskBeforeHolding);
}

void allowInterruptionsInThisThread() { ::pthread_sigmask(SIG_SETMASK, &maskBeforeHolding, nullptr); }

// The system gives the bytes as they were typed: UTF-8 where the terminal is.
std::vector<std::string> arguments(int Count, char** Values)
{
    return std::vector<std::string>(Values + 1, Values + Count);
}

// A terminal outlives the program that ran in it.
bool consoleIsOwn() { return false; }

// A terminal that was closed fails every read with EIO.
bool inputHungUp() { return lastInputError == EIO; }

std::int64_t readInput(char* Buffer, std::size_t Count, const std::string& Prompt, const Answering& Line)
{
    const std::int64_t got = readOnce(Buffer, Count, Prompt, Line);
    if (got < 0)
        lastInputError = errno;
    saidSinceAnswer.clear();
    return got;
}

// ---- the pause ----------------------------------------------------------------

namespace {

// The terminal's mode before the pause and during it, and the pause's text,
// for the handlers.
termios beforeThePause;
termios duringThePause;
const char* pausePrompt = "";
// Pastes are marked only where the output is the terminal: a transcript in a
// file or a pipe holds the program's text alone.
bool pauseMarksPastes = false;

void markPastes(const char* Switch)
{
    if (pauseMarksPastes)
        tellTerminal(Switch);
}

// A signal during the pause puts the terminal back as it was, then does what
// it does by default: ends the program, or stops it until it is continued,
// when the pause takes up its mode again and shows its text once more.
void leavePause(int Signal)
{
    const int saved = errno;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &beforeThePause);
    markPastes(kPasteOff);
    if (Signal != SIGTSTP)
        tellTerminal("\n");  // what the shell says next begins a line of its own
    ::signal(Signal, SIG_DFL);
    ::raise(Signal);
    ::signal(Signal, leavePause);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &duringThePause);
    markPastes(kPasteOn);
    tellTerminal("\r");  // the shell leaves the cursor at the start of a line of its own
    tellTerminal(pausePrompt);
    errno = saved;
}

bool inputWithin(int Milliseconds)
{
    pollfd ready = {STDIN_FILENO, POLLIN, 0};
    return ::poll(&ready, 1, Milliseconds) > 0;
}

// Reads what stands after a key press until the end of a paste that it
// starts, or, for a key or a paste without marks, until the input has been
// quiet for 100 ms: all of it is the one key.
void drainTheKey(std::string Key)
{
    const std::string start = kPasteStart;
    const std::string end = kPasteEnd;
    const bool marked = Key.compare(0, start.size(), start) == 0;
    char more[4096];
    for (;;) {
        if (marked && Key.find(end) != std::string::npos)
            return;
        if (!marked && !inputWithin(100))
            return;
        const ssize_t got = ::read(STDIN_FILENO, more, sizeof more);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        Key.append(more, static_cast<std::size_t>(got));
        if (Key.size() > 2 * sizeof more)
            Key.erase(0, Key.size() - end.size());  // only the end mark is still looked for
    }
}

std::string readKey()
{
    char key[64];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, key, sizeof key);
        if (got >= 0)
            return std::string(key, static_cast<std::size_t>(got));
        if (errno != EINTR)
            return std::string();
    }
}

}  // namespace

bool waitsForKeys() { return ::isatty(STDIN_FILENO) != 0; }

bool pausePromptsItself() { return false; }

// One key press is the first bytes read and whatever comes with them (an
// escape sequence, the rest of a character, a paste).
void waitForKey(bool TypedAhead, const char* Prompt)
{
    if (::tcgetattr(STDIN_FILENO, &beforeThePause) != 0)
        return;
    if (!TypedAhead) {
        pausePrompt = Prompt;
        pauseMarksPastes = outputIsTerminal && editor::terminalTakesSequences();
        duringThePause = beforeThePause;
        duringThePause.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        duringThePause.c_cc[VMIN] = 1;
        duringThePause.c_cc[VTIME] = 0;
        struct sigaction leave = {};
        leave.sa_handler = leavePause;
        leave.sa_flags = SA_NODEFER;  // so that the default action happens inside the handler
        sigemptyset(&leave.sa_mask);
        struct sigaction before[std::size(signals::kInterruptions)];
        for (std::size_t i = 0; i < std::size(signals::kInterruptions); ++i)
            ::sigaction(signals::kInterruptions[i], &leave, &before[i]);
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &duringThePause) == 0) {
            markPastes(kPasteOn);
            drainTheKey(readKey());
            markPastes(kPasteOff);
        }
        ::tcsetattr(STDIN_FILENO, TCSANOW, &beforeThePause);
        for (std::size_t i = 0; i < std::size(signals::kInterruptions); ++i)
            ::sigaction(signals::kInterruptions[i], &before[i], nullptr);
    }
    ::tcflush(STDIN_FILENO, TCIFLUSH);
}

bool atTerminal() { return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO); }

std::string environment(const char* Name)
{
    const char* value = std::getenv(Name);
    return value != nullptr ? value : "";
}

const char* defaultEditor() { return "vi"; }

namespace {

// The user's interruptions go to the editor, which shares the terminal, and
// not to the program waiting for it; the editor gets them as it would from
// the shell.
class InterruptionsIgnored {
public:
    InterruptionsIgnored()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &OldInterrupt);
        ::sigaction(SIGQUIT, &ignore, &OldQuit);
    }
    ~InterruptionsIgnored()
    {
        ::sigaction(SIGINT, &OldInterrupt, nullptr);
        ::sigaction(SIGQUIT, &OldQuit, nullptr);
    }
    InterruptionsIgnored(const InterruptionsIgnored&) = delete;
    InterruptionsIgnored& operator=(const InterruptionsIgnored&) = delete;

private:
    struct sigaction OldInterrupt = {};
    struct sigaction OldQuit = {};
};

class SpawnAttributes {
public:
    SpawnAttributes()
    {
        ::posix_spawnattr_init(&Attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGQUIT);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&Attributes, &defaults);
        ::posix_spawnattr_setsigmask(&Attributes, &none);
        ::posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&Attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &Attributes; }

private:
    posix_spawnattr_t Attributes;
};

}  // namespace

// As other programs run the user's editor: through the shell, so that an
// editor named with its options works, and with the file as "$1", so that
// no byte of its path is read by the shell.
Edited runEditor(const std::string& Editor, const std::string& Path)
{
    const std::string command = Editor + " \"$1\"";
    std::vector<char*> arguments = {
        const_cast<char*>("sh"), const_cast<char*>("-c"),         const_cast<char*>(command.c_str()),
        const_cast<char*>("sh"), const_cast<char*>(Path.c_str()), nullptr};
    InterruptionsIgnored whileEditing;
    SpawnAttributes attributes;
    pid_t editor = 0;
    if (::posix_spawn(&editor, "/bin/sh", nullptr, attributes.get(), arguments.data(), environ) != 0)
        return Edited::NotStarted;
    int status = 0;
    while (::waitpid(editor, &status, 0) < 0)
        if (errno != EINTR)
            return Edited::Failed;
    // The shell says 127 when it finds no such command, 126 when it cannot run it.
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 127 || WEXITSTATUS(status) == 126))
        return Edited::NotStarted;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Edited::Saved : Edited::Failed;
}

}  // namespace console::system

// The console on POSIX systems: line editing at a terminal with the editline
// library, the pause's wait for one key in the terminal's raw mode, and the
// signals that are blocked while a file is being changed.
#include "console_system.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>
#ifdef QUILLET_EDITLINE
#include <histedit.h>
#endif

namespace platform {

namespace {

// A file-size limit makes a write fail with EFBIG, which the callers undo,
// rather than kill the program half way through it.
struct ProcessSetUp {
    ProcessSetUp() { std::signal(SIGXFSZ, SIG_IGN); }
} processSetUp;

}  // namespace

namespace {

#ifdef QUILLET_EDITLINE

// The line editor at a terminal, with one history of earlier answers for
// each prompt, kept in memory only: no file of the editor's is read or
// written. It reads one line at a time and hands it on as bytes, so that the
// reading of lines into buffers is the same as from a pipe.
class LineEditor {
public:
    LineEditor()
    {
        // The editor decodes keys by the character type; the program's own
        // text stays bytes. Without UTF-8 every non-ASCII key would be lost.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        Editor = ::el_init("quillet", stdin, stdout, stderr);
        if (Editor == nullptr)
            return;
        ::el_set(Editor, EL_EDITOR, "emacs");
        ::el_set(Editor, EL_SIGNAL, 1);  // the terminal is put back on any signal
        ::el_set(Editor, EL_PROMPT, &LineEditor::prompt);
        for (const auto& [keys, function] : kBindings)
            ::el_set(Editor, EL_BIND, keys, function, nullptr);
    }
    ~LineEditor()
    {
        for (auto& entry : Histories)
            ::history_end(entry.second);
        if (Editor != nullptr)
            ::el_end(Editor);
    }
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    bool works() const { return Editor != nullptr; }

    // Up to Count bytes of the answer to Prompt: a whole line with its line
    // end, or what is left of a longer one; 0 at the end of input.
    std::int64_t read(char* Buffer, std::size_t Count, const std::string& Prompt)
    {
        if (Rest.empty()) {
            const int read = readLine(Prompt);
            if (read <= 0)
                return read;
        }
        const std::size_t taken = std::min(Count, Rest.size());
        std::memcpy(Buffer, Rest.data(), taken);
        Rest.erase(0, taken);
        return static_cast<std::int64_t>(taken);
    }

private:
    static constexpr std::pair<const char*, const char*> kBindings[] = {
        {"^A", "ed-move-to-beg"},     {"^E", "ed-move-to-end"},      {"^K", "ed-kill-line"},
        {"^U", "vi-kill-line-prev"},  {"^W", "ed-delete-prev-word"}, {"\\e[3~", "ed-delete-next-char"},
        {"\\e[H", "ed-move-to-beg"},  {"\\e[F", "ed-move-to-end"},   {"\\e[1~", "ed-move-to-beg"},
        {"\\e[4~", "ed-move-to-end"}, {"\\eOH", "ed-move-to-beg"},   {"\\eOF", "ed-move-to-end"},
        {"\\e[A", "ed-prev-history"}, {"\\e[B", "ed-next-history"},  {"\\eOA", "ed-prev-history"},
        {"\\eOB", "ed-next-history"},
    };

    static char* prompt(EditLine*) { return &CurrentPrompt[0]; }

    History* historyOf(const std::string& Prompt)
    {
        History*& history = Histories[Prompt];
        if (history == nullptr) {
            history = ::history_init();
            HistEvent event;
            ::history(history, &event, H_SETSIZE, 100);
        }
        return history;
    }

    // 1 for a line, 0 at the end of input, -1 when reading failed.
    int readLine(const std::string& Prompt)
    {
        CurrentPrompt.assign(Prompt.c_str(), Prompt.c_str() + Prompt.size() + 1);
        History* history = historyOf(Prompt);
        ::el_set(Editor, EL_HIST, ::history, history);
        int count = 0;
        errno = 0;
        const char* line = ::el_gets(Editor, &count);
        if (line == nullptr || count <= 0)
            return count < 0 || errno == EIO ? -1 : 0;
        Rest.assign(line, static_cast<std::size_t>(count));
        if (Rest.back() != '\n')
            Rest += '\n';
        if (Rest.size() > 1) {
            HistEvent event;
            ::history(history, &event, H_ENTER, std::string(Rest, 0, Rest.size() - 1).c_str());
        }
        return 1;
    }

    EditLine* Editor = nullptr;
    std::map<std::string, History*> Histories;
    std::string Rest;
    static std::vector<char> CurrentPrompt;
};

std::vector<char> LineEditor::CurrentPrompt(1, '\0');

std::unique_ptr<LineEditor> lineEditor;

#endif

}  // namespace

namespace consolesystem {

bool startLineEditing()
{
#ifdef QUILLET_EDITLINE
    if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
        lineEditor = std::make_unique<LineEditor>();
        if (lineEditor->works())
            return true;
        lineEditor.reset();
    }
#endif
    return false;
}

namespace {

int lastInputError = 0;

// A standard input left in non-blocking mode has no data yet, not an end.
std::int64_t readOnce(char* Buffer, std::size_t Count, const std::string& Prompt)
{
#ifdef QUILLET_EDITLINE
    if (lineEditor)
        return lineEditor->read(Buffer, Count, Prompt);
#else
    static_cast<void>(Prompt);
#endif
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

// A terminal that was closed fails every read with EIO.
bool inputHungUp() { return lastInputError == EIO; }

std::int64_t readInput(char* Buffer, std::size_t Count, const std::string& Prompt)
{
    const std::int64_t got = readOnce(Buffer, Count, Prompt);
    if (got < 0)
        lastInputError = errno;
    return got;
}

}  // namespace consolesystem

// ---- the pause ----------------------------------------------------------------

namespace {

// The terminal's mode before the pause and during it, for the handlers.
termios beforeThePause;
termios duringThePause;
constexpr int kSignalsThatLeave[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// A signal during the pause puts the terminal back as it was, then does what
// it does by default: ends the program, or stops it until it is continued,
// when the pause takes up its mode again.
void leavePause(int Signal)
{
    const int saved = errno;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &beforeThePause);
    ::signal(Signal, SIG_DFL);
    ::raise(Signal);
    ::signal(Signal, leavePause);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &duringThePause);
    errno = saved;
}

sigset_t maskBeforeBlocking;

}  // namespace

namespace consolesystem {

bool waitsForKeys() { return ::isatty(STDIN_FILENO) != 0; }

bool pausePromptsItself() { return false; }

// One key press is the first byte and whatever came with it (an escape
// sequence, the rest of a character).
void waitForKey(bool TypedAhead)
{
    if (::tcgetattr(STDIN_FILENO, &beforeThePause) != 0)
        return;
    if (!TypedAhead) {
        duringThePause = beforeThePause;
        duringThePause.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        duringThePause.c_cc[VMIN] = 1;
        duringThePause.c_cc[VTIME] = 0;
        struct sigaction leave = {};
        leave.sa_handler = leavePause;
        leave.sa_flags = SA_NODEFER;  // so that the default action happens inside the handler
        sigemptyset(&leave.sa_mask);
        struct sigaction before[std::size(kSignalsThatLeave)];
        for (std::size_t i = 0; i < std::size(kSignalsThatLeave); ++i)
            ::sigaction(kSignalsThatLeave[i], &leave, &before[i]);
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &duringThePause) == 0) {
            char key[64];
            while (::read(STDIN_FILENO, key, sizeof key) < 0 && errno == EINTR) {
            }
        }
        ::tcsetattr(STDIN_FILENO, TCSANOW, &beforeThePause);
        for (std::size_t i = 0; i < std::size(kSignalsThatLeave); ++i)
            ::sigaction(kSignalsThatLeave[i], &before[i], nullptr);
    }
    ::tcflush(STDIN_FILENO, TCIFLUSH);
}

void blockInterruptions()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &maskBeforeBlocking);
}

void allowInterruptions() { sigprocmask(SIG_SETMASK, &maskBeforeBlocking, nullptr); }

}  // namespace consolesystem

}  // namespace platform

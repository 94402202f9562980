// The console on POSIX systems: line editing at a terminal with the editline
// library, the pause's wait for one key in the terminal's raw mode, and the
// signals that are blocked while a file is being changed.
#include "console_system.h"

#include "utf8.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <deque>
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

// ---- pastes -------------------------------------------------------------------

namespace {

// The terminal marks what is pasted, when asked, between these sequences.
constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";
constexpr char kPasteStart[] = "\x1b[200~";
constexpr char kPasteEnd[] = "\x1b[201~";

// Also called from signal handlers, where a failed write can only be let be.
void tellTerminal(const char* Sequence)
{
    const ssize_t written = ::write(STDOUT_FILENO, Sequence, std::strlen(Sequence));
    static_cast<void>(written);
}

// Pastes are marked only while the program reads: a signal that suspends or
// ends the program turns the marks off first, and a continued program asks
// for them again.
void markPastesNoMore(int Signal)
{
    const int saved = errno;
    tellTerminal(kPasteOff);
    struct sigaction mine = {};
    ::sigaction(Signal, nullptr, &mine);
    ::signal(Signal, SIG_DFL);
    ::raise(Signal);
    ::sigaction(Signal, &mine, nullptr);
    tellTerminal(kPasteOn);  // only a suspension comes back here
    errno = saved;
}

constexpr int kSignalsThatLeave[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void markPastesUntilSignalled()
{
    struct sigaction handler = {};
    handler.sa_handler = markPastesNoMore;
    handler.sa_flags = SA_NODEFER | SA_RESTART;
    sigemptyset(&handler.sa_mask);
    for (int signal : kSignalsThatLeave)
        ::sigaction(signal, &handler, nullptr);
}

// Pasted text in lines, CR LF and CR taken for line ends as LF is.
std::vector<std::string> linesOf(const std::string& Pasted, bool& Ended)
{
    std::vector<std::string> lines(1);
    Ended = false;
    for (std::size_t at = 0; at < Pasted.size(); ++at) {
        const char c = Pasted[at];
        if (c == '\r' && at + 1 < Pasted.size() && Pasted[at + 1] == '\n')
            continue;
        if (c == '\r' || c == '\n') {
            lines.emplace_back();
            continue;
        }
        lines.back() += c;
    }
    Ended = lines.size() > 1;
    if (lines.back().empty() && lines.size() > 1)
        lines.pop_back();
    return lines;
}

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
        ::el_set(Editor, EL_CLIENTDATA, this);
        ::el_set(Editor, EL_GETCFN, &LineEditor::readCharacter);
        // The wide form: the narrow one keeps copies of the names that it never frees.
        ::el_wset(Editor, EL_ADDFN, L"quillet-paste", L"takes a paste whole", &LineEditor::paste);
        ::el_set(Editor, EL_BIND, "\\e[200~", "quillet-paste", nullptr);
        markPastesUntilSignalled();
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
    // end, or what is left of a longer one; 0 at the end of input. Lines
    // pasted in a message go on as its next lines, shown as if typed; any
    // other answer drops what is left of a paste.
    std::int64_t read(char* Buffer, std::size_t Count, const std::string& Prompt, console::Answer Kind)
    {
        if (Kind != console::Answer::MessageLine)
            Pasted.clear();
        if (Rest.empty() && !Pasted.empty()) {
            Rest = Pasted.front() + '\n';
            Pasted.pop_front();
            std::fputs((Prompt + Rest).c_str(), stdout);
            std::fflush(stdout);
        }
        if (Rest.empty()) {
            Answering = Kind;
            tellTerminal(kPasteOn);
            const int read = readLine(Prompt);
            tellTerminal(kPasteOff);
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
        {"\\eOB", "ed-next-history"}, {"^I", "ed-insert"},
    };

    static char* prompt(EditLine*) { return &CurrentPrompt[0]; }

    // Keys are decoded by the program's own UTF-8 rule, as from a pipe: a
    // byte that is not UTF-8 is U+FFFD, not dropped.
    static int readCharacter(EditLine* Editor, wchar_t* Character)
    {
        void* self = nullptr;
        ::el_get(Editor, EL_CLIENTDATA, &self);
        return static_cast<LineEditor*>(self)->nextCharacter(*Character);
    }

    int nextCharacter(wchar_t& Character)
    {
        for (;;) {
            if (!Pending.empty()) {
                const auto* bytes = reinterpret_cast<const unsigned char*>(Pending.data());
                const utf8::Character found = utf8::characterAt(bytes, Pending.size(), 0);
                if (!found.CutShort) {
                    Character = found.WellFormed ? codePoint(bytes, found.Length) : L'\xFFFD';
                    Pending.erase(0, found.Length);
                    return 1;
                }
            }
            char byte = 0;
            const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
            if (got < 0 && errno == EINTR) {
                ::el_set(Editor, EL_REFRESH);  // continued, or a new size: the line is shown again
                continue;
            }
            if (got <= 0) {
                ReadError = got < 0 ? errno : 0;
                if (got < 0 || Pending.empty())
                    return static_cast<int>(got);
                Character = L'\xFFFD';  // the input ended inside a character
                Pending.clear();
                return 1;
            }
            Pending += byte;
        }
    }

    static wchar_t codePoint(const unsigned char* Bytes, std::size_t Length)
    {
        static constexpr unsigned char kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
        std::uint32_t point = Bytes[0] & kLeadBits[Length - 1];
        for (std::size_t i = 1; i < Length; ++i)
            point = (point << 6) | (Bytes[i] & 0x3Fu);
        return static_cast<wchar_t>(point);
    }

    // Bound to the start of a paste: reads the paste to its end and takes it
    // as the answer being typed allows.
    static unsigned char paste(EditLine* Editor, int)
    {
        void* self = nullptr;
        ::el_get(Editor, EL_CLIENTDATA, &self);
        return static_cast<LineEditor*>(self)->take(pastedText(Editor));
    }

    static std::string pastedText(EditLine* Editor)
    {
        const std::string end = kPasteEnd;
        std::string text;
        std::mbstate_t state = {};
        wchar_t key = 0;
        while (::el_wgetc(Editor, &key) == 1) {
            char bytes[MB_LEN_MAX];
            const std::size_t length = std::wcrtomb(bytes, key, &state);
            if (length != static_cast<std::size_t>(-1))
                text.append(bytes, length);
            if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) {
                text.resize(text.size() - end.size());
                break;
            }
        }
        return text;
    }

    unsigned char take(const std::string& Text)
    {
        if (Answering == console::Answer::Choice)
            return CC_REFRESH;  // a menu choice is typed
        bool ended = false;
        std::vector<std::string> lines = linesOf(Text, ended);
        ::el_insertstr(Editor, lines.front().c_str());
        if (Answering == console::Answer::MessageLine)
            Pasted.assign(lines.begin() + 1, lines.end());
        return ended ? CC_NEWLINE : CC_REFRESH;
    }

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
        ReadError = 0;
        const char* line = ::el_gets(Editor, &count);
        if (line == nullptr || count <= 0) {
            errno = ReadError;
            return count < 0 || ReadError != 0 ? -1 : 0;
        }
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
    std::deque<std::string> Pasted;  // lines of a message pasted after the one being read
    std::string Pending;             // bytes read of a character not yet whole
    int ReadError = 0;
    console::Answer Answering = console::Answer::Field;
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
std::int64_t readOnce(char* Buffer, std::size_t Count, const std::string& Prompt, console::Answer Kind)
{
#ifdef QUILLET_EDITLINE
    if (lineEditor)
        return lineEditor->read(Buffer, Count, Prompt, Kind);
#else
    static_cast<void>(Prompt);
    static_cast<void>(Kind);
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

void writeOutput(std::string_view Text) { std::fwrite(Text.data(), 1, Text.size(), stdout); }

void flushOutput() { std::fflush(stdout); }

// A terminal outlives the program that ran in it.
bool consoleIsOwn() { return false; }

// A terminal that was closed fails every read with EIO.
bool inputHungUp() { return lastInputError == EIO; }

std::int64_t readInput(char* Buffer, std::size_t Count, const std::string& Prompt, console::Answer Kind)
{
    const std::int64_t got = readOnce(Buffer, Count, Prompt, Kind);
    if (got < 0)
        lastInputError = errno;
    return got;
}

}  // namespace consolesystem

// ---- the pause ----------------------------------------------------------------

namespace {

// The terminal's mode before the pause and during it, and the pause's text,
// for the handlers.
termios beforeThePause;
termios duringThePause;
const char* pausePrompt = "";

// A signal during the pause puts the terminal back as it was, then does what
// it does by default: ends the program, or stops it until it is continued,
// when the pause takes up its mode again and shows its text once more.
void leavePause(int Signal)
{
    const int saved = errno;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &beforeThePause);
    tellTerminal(kPasteOff);
    ::signal(Signal, SIG_DFL);
    ::raise(Signal);
    ::signal(Signal, leavePause);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &duringThePause);
    tellTerminal(kPasteOn);
    tellTerminal("\n");
    tellTerminal(pausePrompt);
    errno = saved;
}

sigset_t maskBeforeBlocking;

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

namespace consolesystem {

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
            tellTerminal(kPasteOn);
            drainTheKey(readKey());
            tellTerminal(kPasteOff);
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

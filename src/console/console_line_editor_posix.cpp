// The line editor at a terminal, with the editline library: the keys it
// binds, pastes taken whole, and one history for each prompt.
#include "console_line_editor_posix.h"

#include "console_charset_posix.h"
#include "console_terminal_posix.h"
#include "signals_posix.h"
#include "utf8.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#ifdef QUILLET_EDITLINE
#include <histedit.h>
#endif
#ifdef QUILLET_EDITLINE_LOADED
#include <dlfcn.h>
#endif

namespace console::system::editor {

#ifdef QUILLET_EDITLINE

namespace {

// The editor's calls. The library is loaded only when there is a terminal to
// edit on, so that a session at a pipe does not pay for loading it and the
// libraries it brings (the terminal database among them); the static
// program has it linked in.
struct EditlineCalls {
    decltype(&::el_init) init = nullptr;
    decltype(&::el_end) end = nullptr;
    decltype(&::el_set) set = nullptr;
    decltype(&::el_wset) wset = nullptr;
    decltype(&::el_get) get = nullptr;
    decltype(&::el_wgets) wgets = nullptr;
    decltype(&::el_wgetc) wgetc = nullptr;
    decltype(&::el_wpush) wpush = nullptr;
    decltype(&::el_insertstr) insertstr = nullptr;
    decltype(&::el_wline) wline = nullptr;
    decltype(&::el_deletestr) deletestr = nullptr;
    decltype(&::el_cursor) cursor = nullptr;
    decltype(&::el_resize) resize = nullptr;
    decltype(&::history_init) historyInit = nullptr;
    decltype(&::history_end) historyEnd = nullptr;
    decltype(&::history) history = nullptr;

    bool loaded() const
    {
        return init && end && set && wset && get && wgets && wgetc && wpush && insertstr && wline && deletestr &&
               cursor && resize && historyInit && historyEnd && history;
    }
};

#ifdef QUILLET_EDITLINE_LOADED
template <class Call> void find(void* Library, const char* Name, Call& Found)
{
    Found = reinterpret_cast<Call>(::dlsym(Library, Name));
}
#endif

const EditlineCalls& editline()
{
    static const EditlineCalls calls = [] {
        EditlineCalls found;
#ifdef QUILLET_EDITLINE_LOADED
        // Loaded for the rest of the program's life.
        void* library = ::dlopen(QUILLET_EDITLINE_LOADED, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return found;
        find(library, "el_init", found.init);
        find(library, "el_end", found.end);
        find(library, "el_set", found.set);
        find(library, "el_wset", found.wset);
        find(library, "el_get", found.get);
        find(library, "el_wgets", found.wgets);
        find(library, "el_wgetc", found.wgetc);
        find(library, "el_wpush", found.wpush);
        find(library, "el_insertstr", found.insertstr);
        find(library, "el_wline", found.wline);
        find(library, "el_deletestr", found.deletestr);
        find(library, "el_cursor", found.cursor);
        find(library, "el_resize", found.resize);
        find(library, "history_init", found.historyInit);
        find(library, "history_end", found.historyEnd);
        find(library, "history", found.history);
#else
        found = {&::el_init,   &::el_end,       &::el_set,       &::el_wset,  &::el_get,       &::el_wgets,
                 &::el_wgetc,  &::el_wpush,     &::el_insertstr, &::el_wline, &::el_deletestr, &::el_cursor,
                 &::el_resize, &::history_init, &::history_end,  &::history};
#endif
        return found;
    }();
    return calls;
}

// A letter and the combining marks after it show as one character: the
// keys that move and delete take them whole. The characters of the line
// from Start to the end of the one at Start, or back from Start to the start
// of the one before it.
bool isCombiningMark(wchar_t Character) { return Character > L' ' && ::wcwidth(Character) == 0; }

int charactersAfter(const wchar_t* Start, const wchar_t* End)
{
    if (Start == End)
        return 0;
    const wchar_t* at = Start + 1;
    while (at != End && isCombiningMark(*at))
        ++at;
    return static_cast<int>(at - Start);
}

int charactersBefore(const wchar_t* Begin, const wchar_t* Start)
{
    const wchar_t* at = Start;
    while (at != Begin && isCombiningMark(at[-1]))
        --at;
    if (at != Begin)
        --at;
    return static_cast<int>(Start - at);
}

unsigned char deletePreviousCharacter(EditLine* Editor, int)
{
    const LineInfoW* line = editline().wline(Editor);
    const int count = charactersBefore(line->buffer, line->cursor);
    if (count == 0)
        return CC_ERROR;
    editline().deletestr(Editor, count);
    return CC_REDISPLAY;
}

unsigned char deleteNextCharacter(EditLine* Editor, int)
{
    const LineInfoW* line = editline().wline(Editor);
    const int count = charactersAfter(line->cursor, line->lastchar);
    if (count == 0)
        return CC_ERROR;
    editline().cursor(Editor, count);
    editline().deletestr(Editor, count);
    return CC_REDISPLAY;
}

unsigned char moveBack(EditLine* Editor, int)
{
    const LineInfoW* line = editline().wline(Editor);
    editline().cursor(Editor, -charactersBefore(line->buffer, line->cursor));
    return CC_CURSOR;
}

unsigned char moveOn(EditLine* Editor, int)
{
    const LineInfoW* line = editline().wline(Editor);
    editline().cursor(Editor, charactersAfter(line->cursor, line->lastchar));
    return CC_CURSOR;
}

// Pastes are marked only while the program reads: a signal that suspends or
// ends the program turns the marks off first, and a continued program asks
// for them again and shows the screen again.
volatile std::sig_atomic_t pastesMarked = 0;
volatile std::sig_atomic_t continued = 0;
volatile std::sig_atomic_t lineBeingRead = 0;

void markPastes(bool On)
{
    pastesMarked = On ? 1 : 0;
    tellTerminal(On ? kPasteOn : kPasteOff);
}

void markPastesNoMore(int Signal)
{
    const int saved = errno;
    const bool marked = pastesMarked != 0;
    if (marked)
        tellTerminal(kPasteOff);
    // What the shell says next begins a line of its own, not the prompt's.
    if (lineBeingRead != 0 && Signal != SIGTSTP)
        tellTerminal("\r\n");
    struct sigaction mine = {};
    ::sigaction(Signal, nullptr, &mine);
    ::signal(Signal, SIG_DFL);
    ::raise(Signal);
    ::sigaction(Signal, &mine, nullptr);
    if (marked)  // only a suspension comes back here
        tellTerminal(kPasteOn);
    errno = saved;
}

// The editor takes the first new size and the first continue of a line
// itself, then leaves them to the handlers it found, for the rest of the
// line: these, which end the wait for a key, so that the program tells the
// editor and shows the screen again.
volatile std::sig_atomic_t resized = 0;

void noteTheTerminalsChange(int Signal)
{
    if (Signal == SIGWINCH)
        resized = 1;
    else
        continued = 1;
}

void markPastesUntilSignalled()
{
    struct sigaction handler = {};
    handler.sa_handler = markPastesNoMore;
    handler.sa_flags = SA_NODEFER | SA_RESTART;
    sigemptyset(&handler.sa_mask);
    for (int signal : signals::kInterruptions)
        ::sigaction(signal, &handler, nullptr);
    struct sigaction noted = {};
    noted.sa_handler = noteTheTerminalsChange;  // without SA_RESTART: the wait for a key ends
    sigemptyset(&noted.sa_mask);
    for (int signal : {SIGWINCH, SIGCONT})
        ::sigaction(signal, &noted, nullptr);
}

// Where the editor puts the cursor, its row counted from the prompt's, on a
// terminal Columns wide, as it lays the prompt and the line out: a
// character that does not fit what is left of a row begins the next one, a
// full row moves the cursor to the next, a tab goes on to a column that is a
// multiple of eight, a control character shows as "^X", and one that cannot
// be shown as "\U+XXXX".
struct Place {
    int Row = 0;
    int Column = 0;
};

Place placeOfCursor(const std::wstring& Prompt, const wchar_t* Line, const wchar_t* Cursor, const wchar_t* End,
                    int Columns)
{
    Place place;
    if (Columns < 2)
        return place;
    const auto put = [&](int Width) {
        if (place.Column + Width > Columns)
            place = {place.Row + 1, 0};
        place.Column += Width;
        if (place.Column >= Columns)
            place = {place.Row + 1, 0};
    };
    const auto show = [&](wchar_t Character) {
        if (Character == L'\t') {
            do
                put(1);
            while (place.Column % 8 != 0);
        } else if (std::iswcntrl(static_cast<wint_t>(Character))) {
            put(1);
            put(1);
        } else if (std::iswprint(static_cast<wint_t>(Character))) {
            put(std::max(::wcwidth(Character), 0));
        } else {
            for (int i = Character > 0xFFFF ? 8 : 7; i > 0; --i)
                put(1);
        }
    };
    for (const wchar_t character : Prompt)
        show(character);
    for (const wchar_t* at = Line; at != End; ++at) {
        if (at == Cursor) {
            const int width = ::wcwidth(*at);
            return width > 1 && place.Column + width > Columns ? Place{place.Row + 1, 0} : place;
        }
        show(*at);
    }
    return place;
}

// Pasted text in lines, CR LF and CR taken for line ends as LF is. While a
// line is edited the terminal gives a CR as LF and an LF as CR, so that a
// pasted CR LF comes as LF CR: either pair is one line end.
std::vector<std::string> linesOf(const std::string& Pasted, bool& Ended)
{
    std::vector<std::string> lines(1);
    Ended = false;
    for (std::size_t at = 0; at < Pasted.size(); ++at) {
        const char c = Pasted[at];
        if (c != '\r' && c != '\n') {
            lines.back() += c;
            continue;
        }
        if (at + 1 < Pasted.size() && Pasted[at + 1] == (c == '\r' ? '\n' : '\r'))
            ++at;
        lines.emplace_back();
    }
    Ended = lines.size() > 1;
    if (lines.back().empty() && lines.size() > 1)
        lines.pop_back();
    return lines;
}

// Text in pieces of at most Longest bytes, the first of at most First, none
// splitting a character; at least one piece, if empty.
std::vector<std::string> piecesOf(const std::string& Text, std::size_t First, std::size_t Longest)
{
    std::vector<std::string> pieces(1);
    std::size_t room = First;
    const auto* bytes = reinterpret_cast<const unsigned char*>(Text.data());
    for (std::size_t at = 0; at < Text.size();) {
        const utf8::Character character = utf8::characterAt(bytes, Text.size(), at);
        if (pieces.back().size() + character.Length > room) {
            pieces.emplace_back();
            room = Longest;
        }
        pieces.back().append(Text, at, character.Length);
        at += character.Length;
    }
    return pieces;
}

// The line editor at a terminal, with one history of earlier answers for
// each prompt, kept in memory only: no file of the editor's is read or
// written. It reads one line at a time and hands it on as bytes, so that the
// reading of lines into buffers is the same as from a pipe.
class LineEditor {
public:
    LineEditor()
    {
        // The editor lays the line out by the character type of the
        // terminal's set; the program's own text stays UTF-8.
        takeTheTerminalsCharacterSet();
        Editor = editline().init("quillet", stdin, stdout, stderr);
        if (Editor == nullptr)
            return;
        editline().set(Editor, EL_EDITOR, "emacs");
        editline().set(Editor, EL_SIGNAL, 1);  // the terminal is put back on any signal
        editline().set(Editor, EL_PROMPT, &LineEditor::prompt);
        for (const auto& [keys, function] : kBindings)
            editline().set(Editor, EL_BIND, keys, function, nullptr);
        editline().set(Editor, EL_CLIENTDATA, this);
        editline().set(Editor, EL_GETCFN, &LineEditor::readCharacter);
        // The wide form: the narrow one keeps copies of the names that it never frees.
        editline().wset(Editor, EL_ADDFN, L"quillet-paste", L"takes a paste whole", &LineEditor::paste);
        editline().set(Editor, EL_BIND, "\\e[200~", "quillet-paste", nullptr);
        editline().wset(Editor, EL_ADDFN, L"quillet-redraw", L"shows the screen again", &LineEditor::redraw);
        editline().set(Editor, EL_BIND, "^L", "quillet-redraw", nullptr);
        for (const WholeCharacterKey& key : kWholeCharacterKeys) {
            editline().wset(Editor, EL_ADDFN, key.Name, key.Help, key.Function);
            for (const wchar_t* keys : key.Keys)
                if (keys != nullptr)
                    editline().wset(Editor, EL_BIND, keys, key.Name, nullptr);
        }
        TakesSequences = takesSequences();
        markPastesUntilSignalled();
    }
    ~LineEditor()
    {
        for (auto& entry : Histories)
            editline().historyEnd(entry.second);
        if (Editor != nullptr)
            editline().end(Editor);
    }
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    bool works() const { return Editor != nullptr; }
    bool takesTheProgramsSequences() const { return TakesSequences; }

    // Up to Count bytes of the answer to Prompt: a whole line with its line
    // end, or what is left of a longer one; 0 at the end of input. Lines
    // pasted in a message go on as its next lines, shown as if typed; any
    // other answer drops what is left of a paste.
    std::int64_t read(char* Buffer, std::size_t Count, const std::string& Prompt, const Answering& Line,
                      const std::string& Said)
    {
        SaidBefore = &Said;
        if (Line.Kind != Paste::EveryLine) {
            Pasted.clear();
            CarriedOver.clear();
        }
        if (Rest.empty() && !Pasted.empty()) {
            // A piece that does not end its line shows on a row of its own,
            // as the rest of the line after it will, where it is stored.
            Rest = Pasted.front().Text + (Pasted.front().EndsLine ? "\n" : "");
            std::fputs(inTerminalSet(Prompt + Pasted.front().Text + "\n").c_str(), stdout);
            std::fflush(stdout);
            Pasted.pop_front();
        }
        if (Rest.empty()) {
            Answered = Line;
            if (TakesSequences)
                markPastes(true);
            const int read = readLine(Prompt);
            if (TakesSequences)
                markPastes(false);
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
        {"^U", "vi-kill-line-prev"},  {"^W", "ed-delete-prev-word"}, {"\\e[H", "ed-move-to-beg"},
        {"\\e[F", "ed-move-to-end"},  {"\\e[1~", "ed-move-to-beg"},  {"\\e[4~", "ed-move-to-end"},
        {"\\eOH", "ed-move-to-beg"},  {"\\eOF", "ed-move-to-end"},   {"\\e[A", "ed-prev-history"},
        {"\\e[B", "ed-next-history"}, {"\\eOA", "ed-prev-history"},  {"\\eOB", "ed-next-history"},
        {"^I", "ed-insert"},
    };

    struct WholeCharacterKey {
        const wchar_t* Name;
        const wchar_t* Help;
        unsigned char (*Function)(EditLine*, int);
        const wchar_t* Keys[2];
    };
    static constexpr WholeCharacterKey kWholeCharacterKeys[] = {
        {L"quillet-backspace", L"deletes the character before the cursor", deletePreviousCharacter, {L"^?", L"^H"}},
        {L"quillet-delete", L"deletes the character at the cursor", deleteNextCharacter, {L"\\e[3~", nullptr}},
        {L"quillet-left", L"moves back one character", moveBack, {L"\\e[D", L"\\eOD"}},
        {L"quillet-right", L"moves on one character", moveOn, {L"\\e[C", L"\\eOC"}},
    };

    static char* prompt(EditLine*) { return &CurrentPrompt[0]; }

    // Keys are decoded by the program's own UTF-8 rule, as from a pipe: a
    // byte that is not UTF-8 is U+FFFD, not dropped.
    static int readCharacter(EditLine* Editor, wchar_t* Character)
    {
        void* self = nullptr;
        editline().get(Editor, EL_CLIENTDATA, &self);
        return static_cast<LineEditor*>(self)->nextKey(*Character);
    }

    // The line takes no more bytes than the answer holds: a character typed
    // past them is refused with the terminal's bell, or, in a message, ends
    // the line there and begins the next, as the stored text goes on.
    int nextKey(wchar_t& Character)
    {
        if (!CarriedOver.empty()) {
            Character = CarriedOver.front();
            CarriedOver.erase(0, 1);
            return 1;
        }
        for (;;) {
            const int got = nextCharacter(Character);
            if (got != 1 || ReadingPaste || !typesText(Character) ||
                fits(utf8::length(static_cast<std::uint32_t>(Character))))
                return got;
            if (Answered.Kind == Paste::EveryLine) {
                CarriedOver.assign(1, Character);
                EndedAtTheLimit = true;
                Character = L'\n';
                return 1;
            }
            tellTerminal("\a");
        }
    }

    // Whether Character is typed text, not a control key or a part of the
    // sequence a key sends (ESC [ ... final, ESC O x, ESC x).
    bool typesText(wchar_t Character)
    {
        switch (Sequence) {
        case KeySequence::None:
            break;
        case KeySequence::Escaped:
            Sequence = Character == L'['   ? KeySequence::Parameters
                       : Character == L'O' ? KeySequence::LastByte
                                           : KeySequence::None;
            return false;
        case KeySequence::Parameters:
            if (Character >= 0x40 && Character <= 0x7E)
                Sequence = KeySequence::None;
            return false;
        case KeySequence::LastByte:
            Sequence = KeySequence::None;
            return false;
        }
        if (Character == 0x1B) {
            Sequence = KeySequence::Escaped;
            return false;
        }
        return Character == L'\t' || std::iswprint(static_cast<wint_t>(Character));
    }

    std::size_t bytesInLine() const
    {
        const LineInfoW* line = editline().wline(Editor);
        std::size_t bytes = 0;
        for (const wchar_t* at = line->buffer; at != line->lastchar; ++at)
            bytes += utf8::length(static_cast<std::uint32_t>(*at));
        return bytes;
    }
    bool fits(std::size_t Bytes) const { return Answered.Longest == 0 || bytesInLine() + Bytes <= Answered.Longest; }
    std::size_t room() const
    {
        const std::size_t used = bytesInLine();
        return Answered.Longest == 0 ? std::string::npos : Answered.Longest - std::min(used, Answered.Longest);
    }

    int nextCharacter(wchar_t& Character)
    {
        for (;;) {
            if (!Pending.empty() && terminalSetIsNotUtf8()) {
                if (takeInTerminalSet(Character))
                    return 1;
            } else if (!Pending.empty()) {
                const auto* bytes = reinterpret_cast<const unsigned char*>(Pending.data());
                const utf8::Character found = utf8::characterAt(bytes, Pending.size(), 0);
                if (!found.CutShort) {
                    Character =
                        found.WellFormed ? static_cast<wchar_t>(utf8::codePoint(bytes, found.Length)) : L'\xFFFD';
                    Pending.erase(0, found.Length);
                    return 1;
                }
            }
            // A wait that a handled signal ends, whether the handler asks
            // for calls to be taken up again or not (one that suspends
            // the program does, for the rest of it).
            pollfd ready = {STDIN_FILENO, POLLIN, 0};
            if (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
                showAgainAfterSignal();
                continue;
            }
            char byte = 0;
            const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
            if (got < 0 && errno == EINTR)
                continue;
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

    // A character of the terminal's set from the bytes read, where they
    // hold a whole one: U+FFFD for a byte that begins none.
    bool takeInTerminalSet(wchar_t& Character)
    {
        std::mbstate_t state = {};
        wchar_t found = 0;
        const std::size_t length = std::mbrtowc(&found, Pending.data(), Pending.size(), &state);
        if (length == static_cast<std::size_t>(-2))
            return false;
        const bool decoded = length != static_cast<std::size_t>(-1);
        Character = decoded ? found : L'\xFFFD';
        Pending.erase(0, decoded ? std::max<std::size_t>(length, 1) : 1);
        return true;
    }

    // Bound to the start of a paste: reads the paste to its end and takes it
    // as the answer being typed allows.
    static unsigned char paste(EditLine* Editor, int)
    {
        void* self = nullptr;
        editline().get(Editor, EL_CLIENTDATA, &self);
        auto* editor = static_cast<LineEditor*>(self);
        editor->ReadingPaste = true;
        const std::string text = pastedText(Editor);
        editor->ReadingPaste = false;
        return editor->take(text);
    }

    // Ctrl-L: the screen shown again.
    static unsigned char redraw(EditLine* Editor, int)
    {
        void* self = nullptr;
        editline().get(Editor, EL_CLIENTDATA, &self);
        auto* editor = static_cast<LineEditor*>(self);
        // Elsewhere the editor itself shows the prompt and the line again
        // on a new line.
        if (editor->TakesSequences)
            editor->showAgain(editor->rowOfCursor());
        return CC_REDISPLAY;
    }

    // A clear screen, what was said since the last answer (at the menu, the
    // menu), and the rows the editor holds the cursor below the prompt's,
    // which it goes back up over to draw the prompt and the line.
    void showAgain(int CursorRow)
    {
        const std::string screen =
            ClearScreen + inTerminalSet(*SaidBefore) + std::string(static_cast<std::size_t>(CursorRow), '\n');
        std::fputs(screen.c_str(), stdout);
        std::fflush(stdout);
    }

    // Continued, or given a new size: the screen is shown again, and the
    // editor, which takes the row it is on for the prompt's once it is told
    // to show the line again, lays the line out afresh under it.
    void showAgainAfterSignal()
    {
        const bool wasResized = resized != 0;
        const bool wasContinued = continued != 0;
        resized = 0;
        continued = 0;
        if (wasResized)
            editline().resize(Editor);  // nothing where the editor has taken the size itself
        if (!wasResized && !wasContinued)
            return;
        if (TakesSequences)
            showAgain(0);
        else  // the prompt and the line on a line of their own: the shell leaves one after a continue
            tellTerminal(wasResized ? "\r\n" : "\r");
        editline().set(Editor, EL_REFRESH);
    }

    int rowOfCursor() const
    {
        const LineInfoW* line = editline().wline(Editor);
        return placeOf(line->cursor).Row;
    }

    Place placeOf(const wchar_t* Cursor) const
    {
        int columns = 0;
        editline().get(Editor, EL_GETTC, "co", &columns);
        const LineInfoW* line = editline().wline(Editor);
        const wchar_t* end = line->lastchar;
        if (end != line->buffer && end[-1] == L'\n')  // the line end of a line taken
            --end;
        return placeOfCursor(wideOf(CurrentPrompt.data()), line->buffer, std::min(Cursor, end), end, columns);
    }

    // A line that fills its last row has the cursor on the row after it,
    // which its line end leaves empty: the cursor goes back up to it.
    void closeUpAfter()
    {
        const LineInfoW* line = editline().wline(Editor);
        const Place end = placeOf(line->lastchar);
        if (TakesSequences && end.Row > 0 && end.Column == 0 && !CursorUp.empty())
            tellTerminal(CursorUp.c_str());
    }

    // Not one that says it is dumb, or says nothing, or whose description
    // has no way to clear the screen: such a terminal is sent no sequence
    // of the program's own.
    bool takesSequences()
    {
        if (!terminalIsNamed())
            return false;
        char* clear = nullptr;
        if (editline().get(Editor, EL_GETTC, "cl", &clear) != 0 || clear == nullptr || *clear == '\0')
            return false;
        ClearScreen = withoutPadding(clear);
        char* up = nullptr;
        if (editline().get(Editor, EL_GETTC, "up", &up) == 0 && up != nullptr)
            CursorUp = withoutPadding(up);
        return true;
    }

    // A description's delays ("$<5>") are for the library that prints it.
    static std::string withoutPadding(const std::string& Sequence)
    {
        std::string bare;
        for (std::size_t at = 0; at < Sequence.size(); ++at) {
            const std::size_t end = Sequence.find('>', at);
            if (Sequence.compare(at, 2, "$<") == 0 && end != std::string::npos)
                at = end;
            else
                bare += Sequence[at];
        }
        return bare;
    }

    static std::wstring wideOf(const char* Text)
    {
        std::wstring wide;
        std::mbstate_t state = {};
        const char* const end = Text + std::strlen(Text);
        while (Text < end) {
            wchar_t character = 0;
            const std::size_t length = std::mbrtowc(&character, Text, static_cast<std::size_t>(end - Text), &state);
            if (length == 0 || length > static_cast<std::size_t>(end - Text)) {
                wide += L'\xFFFD';
                state = {};
                ++Text;
                continue;
            }
            wide += character;
            Text += length;
        }
        return wide;
    }

    // In UTF-8, whatever the terminal's set.
    static std::string pastedText(EditLine* Editor)
    {
        const std::string end = kPasteEnd;
        std::string text;
        wchar_t key = 0;
        while (editline().wgetc(Editor, &key) == 1) {
            text += utf8OfWide(std::wstring(1, key));
            if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) {
                text.resize(text.size() - end.size());
                break;
            }
        }
        return text;
    }

    // A paste as the answer allows, and no more of it than the answer holds:
    // at a field, its first line cut where the answer is full; in a message,
    // each of its lines in pieces as they are stored, the first piece in the
    // line being edited.
    unsigned char take(const std::string& Text)
    {
        if (Answered.Kind == Paste::Dropped)
            return CC_REFRESH;  // a menu choice is typed
        bool ended = false;
        const std::vector<std::string> lines = linesOf(Text, ended);
        const std::size_t longest = Answered.Longest == 0 ? std::string::npos : Answered.Longest;
        std::vector<std::string> first = piecesOf(lines.front(), room(), longest);
        editline().insertstr(Editor, inTerminalSet(first.front()).c_str());
        if (Answered.Kind != Paste::EveryLine) {
            if (first.size() > 1)
                tellTerminal("\a");
        } else {
            EndedAtTheLimit = first.size() > 1;
            Pasted.clear();
            const auto queue = [this](const std::vector<std::string>& Pieces, std::size_t From) {
                for (std::size_t piece = From; piece < Pieces.size(); ++piece)
                    Pasted.push_back({Pieces[piece], piece + 1 == Pieces.size()});
            };
            queue(first, 1);
            for (std::size_t line = 1; line < lines.size(); ++line)
                queue(piecesOf(lines[line], longest, longest), 0);
            if (!ended && !Pasted.empty()) {
                // The rest of a line not ended is edited on, as the line's next piece.
                CarriedOver = wideOfUtf8(Pasted.back().Text);
                Pasted.pop_back();
            }
        }
        // The line is shown first, then ended as a typed one is, by its line
        // end read next: a paste is never taken unseen.
        if (ended || EndedAtTheLimit)
            editline().wpush(Editor, L"\n");
        return CC_REFRESH;
    }

    History* historyOf(const std::string& Prompt)
    {
        History*& history = Histories[Prompt];
        if (history == nullptr) {
            history = editline().historyInit();
            HistEvent event;
            editline().history(history, &event, H_SETSIZE, 100);
        }
        return history;
    }

    // 1 for a line, 0 at the end of input, -1 when reading failed.
    int readLine(const std::string& Prompt)
    {
        const std::string shown = inTerminalSet(Prompt);
        CurrentPrompt.assign(shown.c_str(), shown.c_str() + shown.size() + 1);
        History* history = historyOf(Prompt);
        editline().set(Editor, EL_HIST, editline().history, history);
        int count = 0;
        ReadError = 0;
        lineBeingRead = 1;
        const wchar_t* line = editline().wgets(Editor, &count);
        lineBeingRead = 0;
        if (line == nullptr || count <= 0) {
            errno = ReadError;
            return count < 0 || ReadError != 0 ? -1 : 0;
        }
        closeUpAfter();
        std::string typed = utf8OfWide(std::wstring(line, static_cast<std::size_t>(count)));
        if (!typed.empty() && typed.back() == '\n')
            typed.pop_back();
        // A line ended by its being full goes on in the next read.
        Rest = typed + (std::exchange(EndedAtTheLimit, false) ? "" : "\n");
        if (!typed.empty()) {
            // The history's lines are in the terminal's set, as the editor shows them.
            HistEvent event;
            editline().history(history, &event, H_ENTER, inTerminalSet(typed).c_str());
        }
        return 1;
    }

    EditLine* Editor = nullptr;
    std::map<std::string, History*> Histories;
    std::string Rest;
    // Lines of a message pasted after the one being read, in pieces as they
    // are stored: each piece but the last of a line goes on as its rest.
    struct PastedPiece {
        std::string Text;
        bool EndsLine;
    };
    std::deque<PastedPiece> Pasted;
    std::wstring CarriedOver;      // keys that begin the next line, a message line having been full
    bool EndedAtTheLimit = false;  // the line read was ended by its being full, not by a line end
    bool ReadingPaste = false;
    enum class KeySequence { None, Escaped, Parameters, LastByte };
    KeySequence Sequence = KeySequence::None;
    std::string Pending;  // bytes read of a character not yet whole
    int ReadError = 0;
    Answering Answered;
    const std::string* SaidBefore = &Nothing;
    bool TakesSequences = false;
    std::string ClearScreen;
    std::string CursorUp;
    static const std::string Nothing;
    static std::vector<char> CurrentPrompt;
};

std::vector<char> LineEditor::CurrentPrompt(1, '\0');
const std::string LineEditor::Nothing;

std::unique_ptr<LineEditor> lineEditor;

}  // namespace

bool start()
{
    if (!editline().loaded())
        return false;
    lineEditor = std::make_unique<LineEditor>();
    if (!lineEditor->works())
        lineEditor.reset();
    return running();
}

bool running() { return lineEditor != nullptr; }

bool terminalTakesSequences() { return running() ? lineEditor->takesTheProgramsSequences() : terminalIsNamed(); }

std::int64_t read(char* Buffer, std::size_t Count, const std::string& Prompt, const Answering& Line,
                  const std::string& Said)
{
    return lineEditor->read(Buffer, Count, Prompt, Line, Said);
}

#else

bool start() { return false; }

bool running() { return false; }

bool terminalTakesSequences() { return terminalIsNamed(); }

std::int64_t read(char*, std::size_t, const std::string&, const Answering&, const std::string&) { return -1; }

#endif

}  // namespace console::system::editor

// The console on Windows: the program's UTF-8 goes to it and comes from it as
// the console's own text (UTF-16), it edits its own lines (arrows, Home, End,
// F7 for the history), and it pauses with the command processor's own pause.
// A pipe or a file gets and gives bytes.
#include "console_system.h"
#include "windows_text.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>

// The runtime's own split of the command line into wide arguments, the one a
// wide main is given. Its declaration is the runtime's, in no public header.
struct RuntimeStartInfo {
    int NewMode;
};
extern "C" int __wgetmainargs(int* Count, wchar_t*** Values, wchar_t*** Environment, int ExpandWildcards,
                              RuntimeStartInfo* StartInfo);

namespace console::system {

namespace {

// Standard input is taken as raw bytes, and standard output keeps the text
// mode that ends console lines with CR LF.
struct ConsoleSetUp {
    ConsoleSetUp()
    {
        ::SetConsoleCP(CP_UTF8);
        ::SetConsoleOutputCP(CP_UTF8);
        ::_setmode(_fileno(stdin), _O_BINARY);
    }
} consoleSetUp;

bool isConsole(DWORD Which)
{
    DWORD mode;
    return ::GetConsoleMode(::GetStdHandle(Which), &mode) != 0;
}

bool consoleWriteFailed = false;

// A console line, read as the console's text, waiting as UTF-8 bytes for
// reads smaller than itself.
std::string consoleLine;

std::int64_t readConsole(char* Buffer, std::size_t Count)
{
    if (consoleLine.empty()) {
        wchar_t line[4096];
        DWORD got = 0;
        if (::ReadConsoleW(::GetStdHandle(STD_INPUT_HANDLE), line, 4096, &got, nullptr) == 0)
            return -1;
        // Ctrl-Z at the start of a line ends the input, as a console's end of file.
        if (got == 0 || line[0] == 0x1A)
            return 0;
        consoleLine = windowstext::narrow(std::wstring_view(line, got));
    }
    const std::size_t taken = consoleLine.copy(Buffer, Count);
    consoleLine.erase(0, taken);
    return static_cast<std::int64_t>(taken);
}

}  // namespace

bool startLineEditing() { return false; }

std::int64_t readInput(char* Buffer, std::size_t Count, const std::string&, const Answering&)
{
    static const bool fromConsole = isConsole(STD_INPUT_HANDLE);
    if (fromConsole)
        return readConsole(Buffer, Count);
    const unsigned int piece = Count > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(Count);
    return ::_read(0, Buffer, piece);
}

// Standard output's text mode ends a line with CR LF; the console gets the
// same line ends.
void writeOutput(std::string_view Text)
{
    static const bool toConsole = isConsole(STD_OUTPUT_HANDLE);
    if (!toConsole) {
        std::fwrite(Text.data(), 1, Text.size(), stdout);
        return;
    }
    std::fflush(stdout);
    std::wstring text;
    for (wchar_t c : windowstext::wide(Text)) {
        if (c == L'\n')
            text += L'\r';
        text += c;
    }
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    for (std::size_t at = 0; at < text.size();) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(text.size() - at > 8192 ? 8192 : text.size() - at);
        if (::WriteConsoleW(output, text.data() + at, piece, &written, nullptr) == 0 || written == 0) {
            consoleWriteFailed = true;
            return;
        }
        at += written;
    }
}

// The console takes UTF-8 as it is told to.
void writeOutputAsBytes() {}

void flushOutput() { std::fflush(stdout); }

bool outputWritten() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && !consoleWriteFailed; }

// A console's Ctrl-C is handled by a thread the system starts for it.
void holdInterruptionsInThisThread() {}
void allowInterruptionsInThisThread() {}

// The arguments as the system keeps them, in UTF-16, rather than as the
// runtime gives them in the ANSI code page. The runtime splits them as it
// does for a wide main: the system's own splitter lives in its shell
// library, whose loading at every start costs more than the rest of a
// session under wine.
std::vector<std::string> arguments(int, char**)
{
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    RuntimeStartInfo startInfo = {0};
    std::vector<std::string> found;
    if (::__wgetmainargs(&count, &wide, &environment, 0, &startInfo) < 0 || wide == nullptr)
        return found;
    for (int i = 1; i < count; ++i)
        found.push_back(windowstext::narrow(wide[i]));
    return found;
}

bool inputHungUp() { return false; }

bool waitsForKeys() { return isConsole(STD_INPUT_HANDLE); }

bool consoleIsOwn()
{
    DWORD processes[2];
    return isConsole(STD_INPUT_HANDLE) && isConsole(STD_OUTPUT_HANDLE) && ::GetConsoleProcessList(processes, 2) == 1;
}

bool pausePromptsItself() { return true; }

// The console marks no pastes: whatever arrives until the input has been
// quiet for 100 ms goes with the key.
void waitForKey(bool, const char*)
{
    std::system("PAUSE");
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    do
        ::FlushConsoleInputBuffer(input);
    while (::WaitForSingleObject(input, 100) == WAIT_OBJECT_0);
}

// Ctrl-C and Ctrl-Break are ignored while set.
bool atTerminal() { return isConsole(STD_INPUT_HANDLE) && isConsole(STD_OUTPUT_HANDLE); }

std::string environment(const char* Name)
{
    const wchar_t* value = ::_wgetenv(windowstext::wide(Name).c_str());
    return value != nullptr ? windowstext::narrow(value) : std::string();
}

const char* defaultEditor() { return "notepad"; }

// The editor's command line, with the path quoted as one argument. Ctrl-C
// is the editor's while it runs: the program ignores it only once the
// editor is started, since a child takes that on from its parent.
Edited runEditor(const std::string& Editor, const std::string& Path)
{
    std::wstring command = windowstext::wide(Editor + " \"" + Path + "\"");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) == 0)
        return Edited::NotStarted;
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    DWORD status = 1;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    return status == 0 ? Edited::Saved : Edited::Failed;
}

}  // namespace console::system

// The console on Windows: it speaks UTF-8, edits its own lines (arrows, Home,
// End, F7 for the history), and pauses with the command processor's own pause.
#include "console_system.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

namespace platform {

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

}  // namespace

namespace consolesystem {

bool startLineEditing() { return false; }

std::int64_t readInput(char* Buffer, std::size_t Count, const std::string&, console::Answer)
{
    const unsigned int piece = Count > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(Count);
    return ::_read(0, Buffer, piece);
}

bool inputHungUp() { return false; }

bool waitsForKeys()
{
    DWORD mode;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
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
void blockInterruptions() { ::SetConsoleCtrlHandler(nullptr, TRUE); }

void allowInterruptions() { ::SetConsoleCtrlHandler(nullptr, FALSE); }

}  // namespace consolesystem

}  // namespace platform

// The platform layer on Windows. Files are opened through the C runtime's
// descriptors in binary mode (the line-end translation is our own), paths are
// UTF-8 turned into the system's wide strings, and the console speaks UTF-8.
#include "platform.h"

#include "platform_io.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kCopyChunk = 1 << 16;

std::wstring wide(const std::string& Utf8)
{
    if (Utf8.empty())
        return std::wstring();
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), &result[0], length);
    return result;
}

// The console reads and writes UTF-8, standard input is taken as raw bytes,
// and standard output keeps the text mode that ends console lines with CR LF.
struct ConsoleSetUp {
    ConsoleSetUp()
    {
        ::SetConsoleCP(CP_UTF8);
        ::SetConsoleOutputCP(CP_UTF8);
        ::_setmode(_fileno(stdin), _O_BINARY);
    }
} consoleSetUp;

bool isMissingError(int Error) { return Error == ENOENT; }

OpenResult openResult(int Handle)
{
    if (Handle >= 0)
        return OpenResult::Opened;
    return isMissingError(errno) ? OpenResult::Missing : OpenResult::Failed;
}

int openPath(const std::string& Path, int Flags)
{
    // An empty name cannot be a file; it reads as one that does not exist.
    if (Path.empty()) {
        errno = ENOENT;
        return -1;
    }
    return ::_wopen(wide(Path).c_str(), Flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

std::string folderOf(const std::string& Path)
{
    const std::size_t slash = Path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? Path.substr(0, 1) : Path.substr(0, slash);
}

std::string nameOf(const std::string& Path)
{
    const std::size_t slash = Path.find_last_of("/\\");
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// A new file named after the target in the same folder, made exclusively.
int newFileBeside(const std::string& Target, std::string& Name)
{
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        Name = folderOf(Target) + "/." + nameOf(Target) + "." + std::to_string(::GetCurrentProcessId()) + "." +
               std::to_string(++counter);
        const int handle = openPath(Name, _O_RDWR | _O_CREAT | _O_EXCL);
        if (handle >= 0 || errno != EEXIST)
            return handle;
    }
    return -1;
}

bool statPath(const std::string& Path, struct _stat64& Status)
{
    if (Path.empty()) {
        errno = ENOENT;
        return false;
    }
    return ::_wstat64(wide(Path).c_str(), &Status) == 0;
}

// Counts the names of a file, so that one with several hard links is
// rewritten in place rather than split from its other names.
DWORD linksOf(const std::string& Path)
{
    const HANDLE file = ::CreateFileW(wide(Path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    BY_HANDLE_FILE_INFORMATION information;
    const DWORD links = ::GetFileInformationByHandle(file, &information) ? information.nNumberOfLinks : 1;
    ::CloseHandle(file);
    return links;
}

}  // namespace

// ---- primitives for the shared part -----------------------------------------

namespace io {

std::int64_t readSome(int Handle, char* Buffer, std::size_t Count)
{
    const unsigned int piece = Count > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(Count);
    return ::_read(Handle, Buffer, piece);
}

bool writeAll(int Handle, const char* Bytes, std::size_t Count)
{
    while (Count > 0) {
        const unsigned int piece = Count > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(Count);
        const int put = ::_write(Handle, Bytes, piece);
        if (put <= 0)
            return false;
        Bytes += put;
        Count -= static_cast<std::size_t>(put);
    }
    return true;
}

bool copyWholeFile(int From, int To)
{
    if (::_lseeki64(From, 0, SEEK_SET) < 0 || ::_lseeki64(To, 0, SEEK_SET) < 0)
        return false;
    std::vector<char> chunk(kCopyChunk);
    std::int64_t copied = 0;
    for (;;) {
        const std::int64_t got = readSome(From, chunk.data(), chunk.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!writeAll(To, chunk.data(), static_cast<std::size_t>(got)))
            return false;
        copied += got;
    }
    return ::_chsize_s(To, copied) == 0 && ::_commit(To) == 0;
}

int anonymousFile()
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (::GetTempPathW(MAX_PATH + 1, folder) == 0 || ::GetTempFileNameW(folder, L"qlt", 0, name) == 0)
        return -1;
    return ::_wopen(name, _O_RDWR | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
}

bool copyInSystem(int, int, bool&) { return false; }

int openExisting(const std::string& Path) { return openPath(Path, _O_RDWR); }

bool closeHandle(int Handle) { return ::_close(Handle) == 0; }

void removeFile(const std::string& Path) { ::_wunlink(wide(Path).c_str()); }

// Ctrl-C and Ctrl-Break are ignored while set.
void blockInterruptions() { ::SetConsoleCtrlHandler(nullptr, TRUE); }

void allowInterruptions() { ::SetConsoleCtrlHandler(nullptr, FALSE); }

std::int64_t readStandardInput(char* Buffer, std::size_t Count) { return readSome(0, Buffer, Count); }

}  // namespace io

namespace {

bool writeAllAt(int Handle, std::int64_t Offset, const char* Bytes, std::size_t Count)
{
    return ::_lseeki64(Handle, Offset, SEEK_SET) >= 0 && io::writeAll(Handle, Bytes, Count);
}

}  // namespace

bool isMissing(const char* path)
{
    struct _stat64 status;
    return !statPath(path, status) && isMissingError(errno);
}

// ---- File -------------------------------------------------------------------

OpenResult File::openForReading(const char* path)
{
    close();
    Handle = openPath(path, _O_RDONLY);
    return openResult(Handle);
}

OpenResult File::openForUpdate(const char* path)
{
    close();
    Handle = openPath(path, _O_RDWR);
    return openResult(Handle);
}

std::int64_t File::size() const
{
    struct _stat64 status;
    if (Handle < 0 || ::_fstat64(Handle, &status) != 0)
        return -1;
    return status.st_size;
}

std::int64_t File::read(char* Buffer, std::size_t Count) { return io::readSome(Handle, Buffer, Count); }

bool File::readAt(std::int64_t Offset, char* Buffer, std::size_t Count)
{
    if (::_lseeki64(Handle, Offset, SEEK_SET) < 0)
        return false;
    while (Count > 0) {
        const std::int64_t got = io::readSome(Handle, Buffer, Count);
        if (got <= 0)
            return false;
        Buffer += got;
        Count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool File::writeAt(std::int64_t Offset, std::string_view Bytes)
{
    return writeAllAt(Handle, Offset, Bytes.data(), Bytes.size());
}

bool File::seek(std::int64_t Offset) { return ::_lseeki64(Handle, Offset, SEEK_SET) >= 0; }

bool File::truncate(std::int64_t Size) { return ::_chsize_s(Handle, Size) == 0; }

bool File::sync() { return ::_commit(Handle) == 0; }

// ---- FileReplacement: where to stage, and the rename ------------------------

bool FileReplacement::begin(const char* Path)
{
    discard();
    Failed = false;
    InPlace = false;
    Target = Path;
    if (Target.empty() || nameOf(Target).empty())
        return false;
    struct _stat64 status;
    const bool exists = statPath(Target, status);
    if (!exists && !isMissingError(errno))
        return false;
    if (exists && (status.st_mode & _S_IFREG) == 0)
        return false;
    if (exists && linksOf(Target) > 1)
        return stageElsewhere();
    std::string staging;
    Staging = newFileBeside(Target, staging);
    if (Staging >= 0) {
        StagingPath = staging;
        return true;
    }
    if (exists && errno == EACCES && ::_waccess(wide(Target).c_str(), 2) == 0)
        return stageElsewhere();
    return false;
}

bool FileReplacement::commitBeside()
{
    const bool synced = ::_commit(Staging) == 0;
    const bool closed = ::_close(Staging) == 0;
    Staging = -1;
    if (!synced || !closed)
        return false;
    if (!::MoveFileExW(wide(StagingPath).c_str(), wide(Target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return false;
    StagingPath.clear();
    return true;
}

// ---- console: the pause -----------------------------------------------------

namespace console {

namespace {

bool inputIsConsole()
{
    DWORD mode;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace

// On a console the command processor pauses; it prints its own prompt.
void pause()
{
    flush();
    if (!inputHasEnded() && inputIsConsole()) {
        std::system("PAUSE");
        return;
    }
    write("Press any key to continue . . . ");
    write("\n");
}

}  // namespace console

}  // namespace platform

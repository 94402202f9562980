// The platform layer on Windows. Files are opened through the C runtime's
// descriptors in binary mode (the line-end translation is our own), paths are
// UTF-8 turned into the system's wide strings, and the console speaks UTF-8.
#include "platform.h"

#include "platform_io.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <vector>

namespace platform {

namespace {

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

std::string narrow(const std::wstring& Wide)
{
    if (Wide.empty())
        return std::string();
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), &result[0], length, nullptr, nullptr);
    return result;
}

// A new file with a short name in the target's folder, made exclusively;
// a name longer than the target's would fail on the longest names.
int newFileBeside(const std::string& Target, std::string& Name)
{
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        Name = folderOf(Target) + "/.qlt" + std::to_string(::GetCurrentProcessId()) + "." + std::to_string(++counter);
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

// What the system knows of the file at Path, through a handle that keeps
// nobody else from reading, writing or replacing it meanwhile.
bool informationOf(const std::string& Path, BY_HANDLE_FILE_INFORMATION& Information)
{
    const HANDLE file = ::CreateFileW(wide(Path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = ::GetFileInformationByHandle(file, &Information) != 0;
    ::CloseHandle(file);
    return known;
}

// Counts the names of a file, so that one with several hard links is
// rewritten in place rather than split from its other names.
DWORD linksOf(const std::string& Path)
{
    BY_HANDLE_FILE_INFORMATION information;
    return informationOf(Path, information) ? information.nNumberOfLinks : 1;
}

// The path of the file that Path finally names, symbolic links followed;
// a path where nothing is yet as it is.
std::string resolveLinks(const std::string& Path)
{
    if (Path.empty())
        return Path;
    const HANDLE file = ::CreateFileW(wide(Path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Path;
    std::vector<wchar_t> final(32768);
    const DWORD length = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(file);
    if (length == 0 || length >= final.size())
        return Path;
    // The system answers in its long form; the ordinary form lets "/" and
    // relative parts work as everywhere else.
    std::string resolved = narrow(std::wstring(final.data(), length));
    if (resolved.compare(0, 8, "\\\\?\\UNC\\") == 0)
        return "\\" + resolved.substr(7);
    if (resolved.compare(0, 4, "\\\\?\\") == 0)
        return resolved.substr(4);
    return resolved;
}

std::wstring fullPath(const std::string& Path)
{
    std::vector<wchar_t> full(32768);
    const DWORD length = ::GetFullPathNameW(wide(Path).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    return length > 0 && length < full.size() ? std::wstring(full.data(), length) : wide(Path);
}

// One name for every path that reaches the same file, for the session lock.
std::wstring lockName(const std::string& Path)
{
    std::wstring name = fullPath(resolveLinks(Path));
    ::CharUpperBuffW(&name[0], static_cast<DWORD>(name.size()));
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (wchar_t c : name) {
        hash ^= static_cast<std::uint64_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t text[64];
    std::swprintf(text, 64, L"Local\\quillet-lock-%016llx", static_cast<unsigned long long>(hash));
    return text;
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

bool writeAllAt(int Handle, std::int64_t Offset, const char* Bytes, std::size_t Count)
{
    return ::_lseeki64(Handle, Offset, SEEK_SET) >= 0 && writeAll(Handle, Bytes, Count);
}

bool truncateTo(int Handle, std::int64_t Size) { return ::_chsize_s(Handle, Size) == 0; }

bool syncHandle(int Handle) { return ::_commit(Handle) == 0; }

int openRegularFile(const char* Path, bool Writable) { return openPath(Path, Writable ? _O_RDWR : _O_RDONLY); }

bool seekTo(int Handle, std::int64_t Offset) { return ::_lseeki64(Handle, Offset, SEEK_SET) >= 0; }

std::int64_t sizeOf(int Handle)
{
    struct _stat64 status;
    return ::_fstat64(Handle, &status) == 0 ? status.st_size : -1;
}

bool readAllAt(int Handle, std::int64_t Offset, char* Bytes, std::size_t Count)
{
    if (::_lseeki64(Handle, Offset, SEEK_SET) < 0)
        return false;
    while (Count > 0) {
        const std::int64_t got = readSome(Handle, Bytes, Count);
        if (got <= 0)
            return false;
        Bytes += got;
        Count -= static_cast<std::size_t>(got);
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
    const std::int64_t size = sizeOf(To);
    const bool cut = (size >= 0 && size <= copied) || ::_chsize_s(To, copied) == 0;
    return cut && ::_commit(To) == 0;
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

// The console edits its own lines (arrows, Home, End, F7 for the history).
std::int64_t readStandardInput(char* Buffer, std::size_t Count, const std::string&)
{
    return readSome(0, Buffer, Count);
}

bool startLineEditing() { return false; }

std::string finalPath(const char* Path) { return resolveLinks(Path); }

std::string keptPath(const std::string& Target, bool Beside, const char* Kind)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!informationOf(Target, information))
        return std::string();
    char name[96];
    std::snprintf(name, sizeof name, "%s.qlt-%lx-%lx%08lx%s", Beside ? "/" : "quillet",
                  static_cast<unsigned long>(information.dwVolumeSerialNumber),
                  static_cast<unsigned long>(information.nFileIndexHigh),
                  static_cast<unsigned long>(information.nFileIndexLow), Kind);
    if (Beside)
        return folderOf(Target) + name;
    wchar_t folder[MAX_PATH + 1];
    if (::GetTempPathW(MAX_PATH + 1, folder) == 0)
        return std::string();
    return narrow(folder) + name;
}

namespace {

// Makes a file at Path whose content Fill writes, synced, under its name
// only once whole.
template <typename Filler> bool publish(const std::string& Path, Filler Fill)
{
    std::string staging;
    const int copy = newFileBeside(Path, staging);
    if (copy < 0)
        return false;
    const bool copied = Fill(copy);
    const bool closed = ::_close(copy) == 0;
    // Without MOVEFILE_REPLACE_EXISTING the move never takes a name in use.
    const bool published =
        copied && closed && ::MoveFileExW(wide(staging).c_str(), wide(Path).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!published)
        ::_wunlink(wide(staging).c_str());
    return published;
}

}  // namespace

bool publishCopy(int From, const std::string& Path)
{
    return publish(Path, [From](int To) { return copyWholeFile(From, To); });
}

// A file holds the note: symbolic links need a privilege here.
bool publishNote(std::string_view Text, const std::string& Path)
{
    return publish(Path, [Text](int To) { return writeAll(To, Text.data(), Text.size()) && ::_commit(To) == 0; });
}

int readNote(const std::string& Path, const std::string& Target, std::string& Text)
{
    const int note = openKept(Path, Target);
    if (note < 0)
        return note;
    char text[256];
    const std::int64_t length = readSome(note, text, sizeof text);
    ::_close(note);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof text)
        return -1;
    Text.assign(text, static_cast<std::size_t>(length));
    return 0;
}

// The temporary folder is the user's own, and a folder another user may
// write lets that user change the file itself too.
int openKept(const std::string& Path, const std::string&)
{
    const int kept = openPath(Path, _O_RDONLY);
    if (kept < 0)
        return isMissingError(errno) ? kNothingKept : -1;
    return kept;
}

bool removeDurably(const std::string& Path) { return ::_wunlink(wide(Path).c_str()) == 0; }

}  // namespace io

bool isMissing(const char* path)
{
    struct _stat64 status;
    return !statPath(path, status) && isMissingError(errno);
}

// ---- FileLock -------------------------------------------------------------

// Handle tells whether this session owns the mutex it opened.
constexpr int kMutexOwned = 1;

// A named mutex rather than a lock on the file: the system's file locks are
// mandatory (another session could not even read the closing line), and a
// file that is open anywhere cannot be replaced.
OpenResult FileLock::acquire(const char* Path, const WaitNotice& OnLongWait)
{
    release();
    const std::string target = resolveLinks(Path);
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, lockName(target).c_str());
    if (mutex == nullptr)
        return OpenResult::Failed;
    Mutex = reinterpret_cast<std::intptr_t>(mutex);
    DWORD waited = ::WaitForSingleObject(mutex, 2000);
    if (waited == WAIT_TIMEOUT) {
        if (OnLongWait)
            OnLongWait();
        waited = ::WaitForSingleObject(mutex, INFINITE);
    }
    // An abandoned mutex is held all the same: its session ended.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        Mutex = 0;
        return OpenResult::Failed;
    }
    Handle = kMutexOwned;
    struct _stat64 status;
    if (!statPath(target, status)) {
        const bool missing = isMissingError(errno);
        if (!missing)
            release();
        return missing ? OpenResult::Missing : OpenResult::Failed;
    }
    if ((status.st_mode & _S_IFREG) == 0 || !finishInterruptedChanges(target)) {
        release();
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}

void FileLock::release()
{
    if (Mutex != 0) {
        const HANDLE mutex = reinterpret_cast<HANDLE>(Mutex);
        if (Handle == kMutexOwned)
            ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
    }
    Mutex = 0;
    Handle = -1;
}

// ---- FileReplacement: where to stage, and the replacement -------------------

bool FileReplacement::begin(const char* Path)
{
    discard();
    Failed = false;
    InPlace = false;
    Target = resolveLinks(Path);
    if (Target.empty() || nameOf(Target).empty())
        return false;
    struct _stat64 status;
    const bool exists = statPath(Target, status);
    if (!exists && !isMissingError(errno))
        return false;
    if (exists && (status.st_mode & _S_IFREG) == 0)
        return false;
    if (exists) {
        // A read-only file fails here: it is never replaced.
        const int probe = openPath(Target, _O_RDWR);
        if (probe < 0)
            return false;
        ::_close(probe);  // a file open anywhere cannot be replaced
    }
    Uninterrupted.emplace();
    if (exists && linksOf(Target) > 1)
        return stageElsewhere();
    Staging = newFileBeside(Target, StagingPath);
    if (Staging >= 0)
        return true;
    StagingPath.clear();
    if (exists && errno == EACCES)
        return stageElsewhere();
    discard();
    return false;
}

// ReplaceFileW keeps what the system keeps about the old file (attributes,
// security, the read-only flag); only a new file is moved into place.
FileReplacement::Beside FileReplacement::commitBeside()
{
    const bool synced = ::_commit(Staging) == 0;
    const bool closed = ::_close(Staging) == 0;
    Staging = -1;
    if (!synced || !closed)
        return Beside::Failed;
    struct _stat64 status;
    const bool exists = statPath(Target, status);
    // Full paths: the replacement finds its own temporary folder from them.
    const std::wstring staging = fullPath(StagingPath);
    const std::wstring target = fullPath(Target);
    const bool moved = exists ? ::ReplaceFileW(target.c_str(), staging.c_str(), nullptr,
                                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                              : ::MoveFileExW(staging.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (moved) {
        StagingPath.clear();
        return Beside::Committed;
    }
    if (exists && ::GetLastError() == ERROR_ACCESS_DENIED) {
        Staging = openPath(StagingPath, _O_RDWR);
        if (Staging >= 0)
            return Beside::RewriteInPlace;
    }
    return Beside::Failed;
}

FileReplacement::Creation FileReplacement::commitIfMissing()
{
    Creation created = InPlace ? Creation::Exists : Creation::Failed;
    if (Staging >= 0 && !InPlace && flushBuffer()) {
        const bool synced = ::_commit(Staging) == 0;
        const bool closed = ::_close(Staging) == 0;
        Staging = -1;
        if (synced && closed) {
            if (::MoveFileExW(wide(StagingPath).c_str(), wide(Target).c_str(), MOVEFILE_WRITE_THROUGH)) {
                StagingPath.clear();
                created = Creation::Created;
            } else {
                const DWORD error = ::GetLastError();
                created =
                    error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Creation::Exists : Creation::Failed;
            }
        }
    }
    discard();
    return created;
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
// What was typed or pasted ahead goes with the key press, so that none of
// it is taken for a menu choice.
void pause()
{
    flush();
    if (!inputHasEnded() && inputIsConsole()) {
        std::system("PAUSE");
        ::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
        dropTypedAhead();
        return;
    }
    write("Press any key to continue . . . ");
    write("\n");
}

}  // namespace console

}  // namespace platform

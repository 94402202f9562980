// The platform layer on POSIX systems.
#include "platform.h"

#include "platform_io.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kCopyChunk = 1 << 16;
constexpr std::size_t kWritebackPiece = 1 << 24;

bool writeAllAt(int Handle, std::int64_t Offset, const char* Bytes, std::size_t Count)
{
    while (Count > 0) {
        const ssize_t put = ::pwrite(Handle, Bytes, Count, static_cast<off_t>(Offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        Bytes += put;
        Offset += put;
        Count -= static_cast<std::size_t>(put);
    }
    return true;
}

std::string folderOf(const std::string& Path)
{
    const std::size_t slash = Path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

std::string nameOf(const std::string& Path)
{
    const std::size_t slash = Path.rfind('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// The path of the file that Path finally names, following symbolic links even
// to a file that does not exist yet; empty for a loop of links.
std::string resolveLinks(const char* Path)
{
    std::string current = Path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        std::vector<char> target(4096);
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
            return std::string();
        std::string link(target.data(), static_cast<std::size_t>(length));
        current = link[0] == '/' ? link : folderOf(current) + "/" + link;
    }
    return std::string();
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void syncFolder(const std::string& Folder)
{
    const int handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        ::fsync(handle);
        ::close(handle);
    }
}

OpenResult openResult(int Handle)
{
    if (Handle >= 0)
        return OpenResult::Opened;
    return errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
}

}  // namespace

// ---- primitives for the shared part -----------------------------------------

namespace io {

std::int64_t readSome(int Handle, char* Buffer, std::size_t Count)
{
    for (;;) {
        const ssize_t got = ::read(Handle, Buffer, Count);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool writeAll(int Handle, const char* Bytes, std::size_t Count)
{
    while (Count > 0) {
        const ssize_t put = ::write(Handle, Bytes, Count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        Bytes += put;
        Count -= static_cast<std::size_t>(put);
    }
    return true;
}

bool copyWholeFile(int From, int To)
{
    std::vector<char> chunk(kCopyChunk);
    std::int64_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(From, chunk.data(), chunk.size(), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!writeAllAt(To, offset, chunk.data(), static_cast<std::size_t>(got)))
            return false;
        offset += got;
    }
    return ::ftruncate(To, static_cast<off_t>(offset)) == 0 && ::fsync(To) == 0;
}

// Writing back each piece as soon as it is copied overlaps the copy with the
// disk, so that the final flush has little left to do.
bool copyInSystem(int From, int To, bool& Failed)
{
    for (off_t copied = ::lseek(To, 0, SEEK_CUR);;) {
        const ssize_t moved = ::copy_file_range(From, nullptr, To, nullptr, kWritebackPiece, 0);
        if (moved == 0)
            return true;
        if (moved > 0) {
            ::sync_file_range(To, copied, moved, SYNC_FILE_RANGE_WRITE);
            copied += moved;
            continue;
        }
        if (errno == EINTR)
            continue;
        // Other file systems and older kernels: the caller copies by hand.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            return false;
        Failed = true;
        return true;
    }
}

int openExisting(const std::string& Path) { return ::open(Path.c_str(), O_RDWR | O_CLOEXEC); }

bool closeHandle(int Handle) { return ::close(Handle) == 0; }

void removeFile(const std::string& Path) { ::unlink(Path.c_str()); }

int anonymousFile()
{
    char name[] = "/tmp/quillet.XXXXXX";
    const int handle = ::mkostemp(name, O_CLOEXEC);
    if (handle >= 0)
        ::unlink(name);
    return handle;
}

namespace {
sigset_t maskBeforeBlocking;
}  // namespace

void blockInterruptions()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &maskBeforeBlocking);
}

void allowInterruptions() { sigprocmask(SIG_SETMASK, &maskBeforeBlocking, nullptr); }

std::int64_t readStandardInput(char* Buffer, std::size_t Count) { return readSome(STDIN_FILENO, Buffer, Count); }

}  // namespace io

bool isMissing(const char* path)
{
    struct stat status;
    return ::stat(path, &status) != 0 && errno == ENOENT;
}

// ---- File -------------------------------------------------------------------

OpenResult File::openForReading(const char* path)
{
    close();
    Handle = ::open(path, O_RDONLY | O_CLOEXEC);
    const OpenResult result = openResult(Handle);
    struct stat status;
    if (result == OpenResult::Opened && (::fstat(Handle, &status) != 0 || S_ISDIR(status.st_mode))) {
        close();
        return OpenResult::Failed;
    }
    return result;
}

OpenResult File::openForUpdate(const char* path)
{
    close();
    Handle = ::open(path, O_RDWR | O_CLOEXEC);
    return openResult(Handle);
}

std::int64_t File::size() const
{
    struct stat status;
    if (Handle < 0 || ::fstat(Handle, &status) != 0)
        return -1;
    return status.st_size;
}

std::int64_t File::read(char* Buffer, std::size_t Count) { return io::readSome(Handle, Buffer, Count); }

bool File::readAt(std::int64_t Offset, char* Buffer, std::size_t Count)
{
    while (Count > 0) {
        const ssize_t got = ::pread(Handle, Buffer, Count, static_cast<off_t>(Offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        Buffer += got;
        Offset += got;
        Count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool File::writeAt(std::int64_t Offset, std::string_view Bytes)
{
    return writeAllAt(Handle, Offset, Bytes.data(), Bytes.size());
}

bool File::seek(std::int64_t Offset) { return ::lseek(Handle, static_cast<off_t>(Offset), SEEK_SET) >= 0; }

bool File::truncate(std::int64_t Size) { return ::ftruncate(Handle, static_cast<off_t>(Size)) == 0; }

bool File::sync() { return ::fsync(Handle) == 0; }

// ---- FileReplacement: where to stage, and the rename ------------------------

bool FileReplacement::begin(const char* Path)
{
    discard();
    Failed = false;
    InPlace = false;
    Target = resolveLinks(Path);
    if (Target.empty() || nameOf(Target).empty())
        return false;
    struct stat status;
    const bool exists = ::stat(Target.c_str(), &status) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && !S_ISREG(status.st_mode))
        return false;
    // Renaming a new file over one of several hard links would split them.
    if (exists && status.st_nlink > 1)
        return stageElsewhere();
    std::string staging = folderOf(Target) + "/." + nameOf(Target) + ".XXXXXX";
    Staging = ::mkostemp(&staging[0], O_CLOEXEC);
    if (Staging >= 0) {
        StagingPath = staging;
        return true;
    }
    const bool folderRefuses = errno == EACCES || errno == EPERM || errno == EROFS;
    if (exists && folderRefuses && ::access(Target.c_str(), W_OK) == 0)
        return stageElsewhere();
    return false;
}

bool FileReplacement::commitBeside()
{
    struct stat old;
    if (::stat(Target.c_str(), &old) == 0) {
        // Owner first: changing it may clear the set-id bits that the mode restores.
        if (::fchown(Staging, old.st_uid, old.st_gid) != 0 && errno != EPERM)
            return false;
        if (::fchmod(Staging, old.st_mode & 07777) != 0)
            return false;
    } else if (::fchmod(Staging, newFileMode()) != 0) {
        return false;
    }
    const bool synced = ::fsync(Staging) == 0;
    const bool closed = ::close(Staging) == 0;
    Staging = -1;
    if (!synced || !closed || ::rename(StagingPath.c_str(), Target.c_str()) != 0)
        return false;
    StagingPath.clear();
    syncFolder(folderOf(Target));
    return true;
}

// ---- console: the pause -----------------------------------------------------

namespace console {

namespace {

// Type-ahead already read counts as the key.
void waitForKey()
{
    text::LineReader& input = standardInput();
    if (input.hasBuffered()) {
        input.dropOneBuffered();
        return;
    }
    termios saved;
    if (::tcgetattr(STDIN_FILENO, &saved) != 0)
        return;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
        return;
    char key;
    io::readSome(STDIN_FILENO, &key, 1);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace

void pause()
{
    write("Press any key to continue . . . ");
    flush();
    if (!inputHasEnded() && ::isatty(STDIN_FILENO))
        waitForKey();
    write("\n");
}

}  // namespace console

}  // namespace platform

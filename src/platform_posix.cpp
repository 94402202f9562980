// The platform layer on POSIX systems.
#include "platform.h"

#include "platform_io.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#ifdef QUILLET_EDITLINE
#include <histedit.h>
#endif

namespace platform {

namespace {

constexpr std::size_t kWritebackPiece = 1 << 24;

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

// Empty for a loop of links.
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
        if (link[0] != '/')
            link = folderOf(current).append("/").append(link);
        current = std::move(link);
    }
    return std::string();
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Makes the names in Folder last: a new, renamed or removed name is on disk.
bool syncFolderOf(const std::string& Folder)
{
    const int handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = handle >= 0 && ::fsync(handle) == 0;
    if (handle >= 0)
        ::close(handle);
    return synced;
}

// A file-size limit makes a write fail with EFBIG, which the callers undo,
// rather than kill the program half way through it.
struct ProcessSetUp {
    ProcessSetUp() { std::signal(SIGXFSZ, SIG_IGN); }
} processSetUp;

// Opens a regular file without waiting: a FIFO or a device at the path
// neither blocks the open nor counts as a file. O_NONBLOCK changes nothing
// for a regular file.
int openRegular(const std::string& Path, int Flags)
{
    const int handle = ::open(Path.c_str(), Flags | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (handle >= 0 && (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(handle);
        errno = EINVAL;
        return -1;
    }
    return handle;
}

bool sameFile(const struct stat& One, const struct stat& Other)
{
    return One.st_dev == Other.st_dev && One.st_ino == Other.st_ino;
}

// An unnamed file in Folder, on file systems that offer one.
int unnamedFileIn(const std::string& Folder) { return ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }

bool unnamedFilesUnsupported(int Error) { return Error == EOPNOTSUPP || Error == EISDIR || Error == EINVAL; }

// Gives the unnamed file Handle the name Path; fails with EEXIST rather than
// replace a file.
bool nameUnnamedFile(int Handle, const std::string& Path)
{
    const std::string self = "/proc/self/fd/" + std::to_string(Handle);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    return ::linkat(Handle, "", AT_FDCWD, Path.c_str(), AT_EMPTY_PATH) == 0;
}

// A short name in Folder that nothing has yet; names longer than the
// target's would fail on the longest names a folder allows.
std::string freshNameIn(const std::string& Folder, unsigned Attempt)
{
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "/.qlt%x.%x", static_cast<unsigned>(::getpid()), Attempt);
    return Folder + suffix;
}

// Names the unnamed file Handle with a fresh short name in Folder.
std::string nameInFolder(int Handle, const std::string& Folder)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = freshNameIn(Folder, attempt);
        if (nameUnnamedFile(Handle, name))
            return name;
        if (errno != EEXIST)
            break;
    }
    return std::string();
}

// A named staging file, for file systems without unnamed ones.
int namedFileIn(const std::string& Folder, std::string& Name)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        Name = freshNameIn(Folder, attempt);
        const int handle = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (handle >= 0 || errno != EEXIST)
            return handle;
    }
    return -1;
}

std::vector<std::string> attributeNames(int Handle, bool& Failed)
{
    std::vector<std::string> names;
    const ssize_t size = ::flistxattr(Handle, nullptr, 0);
    if (size < 0) {
        Failed = errno != ENOTSUP;
        return names;
    }
    std::vector<char> list(static_cast<std::size_t>(size) + 1);
    const ssize_t got = ::flistxattr(Handle, list.data(), list.size());
    if (got < 0) {
        Failed = true;
        return names;
    }
    for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(names.back().size()) + 1)
        names.emplace_back(list.data() + at);
    return names;
}

// Gives To exactly the extended attributes of From (ACLs are among them).
bool copyAttributes(int From, int To)
{
    bool failed = false;
    const std::vector<std::string> wanted = attributeNames(From, failed);
    const std::vector<std::string> present = attributeNames(To, failed);
    for (const std::string& name : present) {
        bool keep = false;
        for (const std::string& other : wanted)
            keep = keep || other == name;
        if (!keep && ::fremovexattr(To, name.c_str()) != 0)
            failed = true;
    }
    for (const std::string& name : wanted) {
        const ssize_t size = ::fgetxattr(From, name.c_str(), nullptr, 0);
        std::vector<char> value(size > 0 ? static_cast<std::size_t>(size) : 1);
        const ssize_t got = size < 0 ? -1 : ::fgetxattr(From, name.c_str(), value.data(), value.size());
        if (got < 0 || ::fsetxattr(To, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0)
            failed = true;
    }
    return !failed;
}

// Makes the staging file To a copy of From in everything but its content:
// owner, group, permission bits and extended attributes. False when any of
// them cannot be kept; the new file must not let in anyone the old one kept out.
bool keepsEverything(int From, int To)
{
    struct stat old;
    struct stat mine;
    if (::fstat(From, &old) != 0 || ::fstat(To, &mine) != 0)
        return false;
    // Owner first: changing it may clear the set-id bits that the mode restores.
    if ((old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) && ::fchown(To, old.st_uid, old.st_gid) != 0)
        return false;
    return ::fchmod(To, old.st_mode & 07777) == 0 && copyAttributes(From, To);
}

volatile sig_atomic_t waitedLong = 0;

void noteLongWait(int) { waitedLong = 1; }

// Takes the exclusive lock on Handle, waiting as long as it takes; the
// notice runs once the wait has passed 2 s.
bool lockExclusively(int Handle, const WaitNotice& OnLongWait)
{
    if (::flock(Handle, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        return false;
    struct sigaction alarm = {};
    struct sigaction before = {};
    alarm.sa_handler = noteLongWait;  // no SA_RESTART: the wait is interrupted
    sigemptyset(&alarm.sa_mask);
    ::sigaction(SIGALRM, &alarm, &before);
    waitedLong = 0;
    itimerval timer = {};
    timer.it_value.tv_sec = 2;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    bool noticed = false;
    int locked;
    while ((locked = ::flock(Handle, LOCK_EX)) != 0 && errno == EINTR) {
        if (waitedLong && !noticed && OnLongWait) {
            noticed = true;
            OnLongWait();
        }
    }
    const int error = errno;
    timer = {};
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    ::sigaction(SIGALRM, &before, nullptr);
    errno = error;
    return locked == 0;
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

bool truncateTo(int Handle, std::int64_t Size) { return ::ftruncate(Handle, static_cast<off_t>(Size)) == 0; }

bool syncHandle(int Handle) { return ::fsync(Handle) == 0; }

int openRegularFile(const char* Path, bool Writable) { return openRegular(Path, Writable ? O_RDWR : O_RDONLY); }

bool seekTo(int Handle, std::int64_t Offset) { return ::lseek(Handle, static_cast<off_t>(Offset), SEEK_SET) >= 0; }

std::int64_t sizeOf(int Handle)
{
    struct stat status;
    return ::fstat(Handle, &status) == 0 ? status.st_size : -1;
}

bool readAllAt(int Handle, std::int64_t Offset, char* Bytes, std::size_t Count)
{
    while (Count > 0) {
        const ssize_t got = ::pread(Handle, Bytes, Count, static_cast<off_t>(Offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        Bytes += got;
        Offset += got;
        Count -= static_cast<std::size_t>(got);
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
    // Only a longer file has a tail to cut: a cut that is not needed cannot fail.
    const std::int64_t size = sizeOf(To);
    const bool cut = (size >= 0 && size <= offset) || ::ftruncate(To, static_cast<off_t>(offset)) == 0;
    return cut && ::fsync(To) == 0;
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
    const int unnamed = unnamedFileIn("/tmp");
    if (unnamed >= 0 || !unnamedFilesUnsupported(errno))
        return unnamed;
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

std::string finalPath(const char* Path) { return resolveLinks(Path); }

std::string keptPath(const std::string& Target, bool Beside, const char* Kind)
{
    struct stat status;
    if (::stat(Target.c_str(), &status) != 0)
        return std::string();
    char name[80];
    std::snprintf(name, sizeof name, "%s.qlt-%llx-%llx%s", Beside ? "/" : "/quillet",
                  static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino), Kind);
    return (Beside ? folderOf(Target) : std::string("/tmp")) + name;
}

namespace {

// Makes a file at Path whose content Fill writes, synced, under its name
// only once whole.
bool publish(const std::string& Path, const std::function<bool(int)>& Fill)
{
    const std::string folder = folderOf(Path);
    int copy = unnamedFileIn(folder);
    std::string named;
    if (copy < 0 && unnamedFilesUnsupported(errno))
        copy = namedFileIn(folder, named);
    if (copy < 0)
        return false;
    bool published = Fill(copy);
    if (published)
        published = named.empty() ? nameUnnamedFile(copy, Path) : ::link(named.c_str(), Path.c_str()) == 0;
    ::close(copy);
    if (!named.empty())
        ::unlink(named.c_str());
    // A name that may not last must not stay to undo a later change.
    if (published && !syncFolderOf(folder)) {
        ::unlink(Path.c_str());
        return false;
    }
    return published;
}

}  // namespace

bool publishCopy(int From, const std::string& Path)
{
    return publish(Path, [From](int To) { return copyWholeFile(From, To); });
}

// A symbolic link holds the note: its text is made in the step that names
// it, so one sync of the folder makes both last, and no file is written.
bool publishNote(std::string_view Text, const std::string& Path)
{
    if (::symlink(std::string(Text).c_str(), Path.c_str()) != 0)
        return false;
    if (syncFolderOf(folderOf(Path)))
        return true;
    ::unlink(Path.c_str());
    return false;
}

namespace {

// Only what this user, the file's owner or root left is trusted: anyone
// else could plant something in a shared folder.
bool trustedFor(const struct stat& Kept, const std::string& Target)
{
    struct stat target;
    return ::stat(Target.c_str(), &target) == 0 &&
           (Kept.st_uid == ::geteuid() || Kept.st_uid == 0 || Kept.st_uid == target.st_uid);
}

}  // namespace

int readNote(const std::string& Path, const std::string& Target, std::string& Text)
{
    struct stat status;
    if (::lstat(Path.c_str(), &status) != 0)
        return errno == ENOENT ? kNothingKept : -1;
    if (!S_ISLNK(status.st_mode) || !trustedFor(status, Target))
        return kNothingKept;
    char text[256];
    const ssize_t length = ::readlink(Path.c_str(), text, sizeof text);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof text)
        return -1;
    Text.assign(text, static_cast<std::size_t>(length));
    return 0;
}

int openKept(const std::string& Path, const std::string& Target)
{
    const int backup = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (backup < 0)
        return errno == ENOENT ? kNothingKept : -1;
    struct stat status;
    const bool trusted = ::fstat(backup, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 077) == 0 &&
                         trustedFor(status, Target);
    if (trusted)
        return backup;
    ::close(backup);
    return kNothingKept;
}

bool removeDurably(const std::string& Path) { return ::unlink(Path.c_str()) == 0 && syncFolderOf(folderOf(Path)); }

}  // namespace io

bool isMissing(const char* path)
{
    struct stat status;
    return ::stat(path, &status) != 0 && errno == ENOENT;
}

// ---- FileLock -------------------------------------------------------------

// The lock is the system's advisory lock on the file itself. A session that
// waited may find that the file it locked was replaced meanwhile: it then
// locks the file that the path names now.
OpenResult FileLock::acquire(const char* Path, const WaitNotice& OnLongWait)
{
    release();
    const std::string target = resolveLinks(Path);
    if (target.empty() && Path[0] != '\0')
        return OpenResult::Failed;  // a loop of links
    for (;;) {
        Handle = openRegular(target, O_RDONLY);
        if (Handle < 0)
            return openResult(Handle);
        if (!lockExclusively(Handle, OnLongWait)) {
            release();
            return OpenResult::Failed;
        }
        struct stat locked;
        struct stat named;
        if (::fstat(Handle, &locked) == 0 && ::stat(target.c_str(), &named) == 0 && sameFile(locked, named))
            break;
        release();
    }
    if (!finishInterruptedChanges(target)) {
        release();
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}

// Unlocked before the close, so that the lock goes even where a failed
// close would leave the descriptor open.
void FileLock::release()
{
    if (Handle >= 0) {
        ::flock(Handle, LOCK_UN);
        ::close(Handle);
    }
    Handle = -1;
}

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
    if (exists) {
        // Replacing by rename asks only the folder: ask the file itself too.
        Existing = openRegular(Target, O_RDWR);
        if (Existing < 0)
            return false;
    }
    Uninterrupted.emplace();
    // Renaming a new file over one of several hard links would split them.
    if (exists && status.st_nlink > 1)
        return stageElsewhere();
    const std::string folder = folderOf(Target);
    Staging = unnamedFileIn(folder);
    if (Staging < 0 && unnamedFilesUnsupported(errno))
        Staging = namedFileIn(folder, StagingPath);
    if (Staging >= 0)
        return true;
    StagingPath.clear();
    const bool folderRefuses = errno == EACCES || errno == EPERM || errno == EROFS;
    if (exists && folderRefuses)
        return stageElsewhere();
    discard();
    return false;
}

FileReplacement::Beside FileReplacement::commitBeside()
{
    if (Existing >= 0 && !keepsEverything(Existing, Staging))
        return Beside::RewriteInPlace;
    if (Existing < 0 && ::fchmod(Staging, newFileMode()) != 0)
        return Beside::Failed;
    if (::fsync(Staging) != 0)
        return Beside::Failed;
    const std::string folder = folderOf(Target);
    const std::string name = StagingPath.empty() ? nameInFolder(Staging, folder) : StagingPath;
    if (name.empty())
        return Existing >= 0 ? Beside::RewriteInPlace : Beside::Failed;
    StagingPath = name;  // removed by discard() unless the rename takes it
    if (::rename(name.c_str(), Target.c_str()) != 0) {
        // A sticky folder lets only the owner replace a file.
        const bool refused = errno == EPERM || errno == EACCES;
        return Existing >= 0 && refused ? Beside::RewriteInPlace : Beside::Failed;
    }
    StagingPath.clear();
    syncFolderOf(folder);
    return Beside::Committed;
}

FileReplacement::Creation FileReplacement::commitIfMissing()
{
    Creation created = Creation::Failed;
    if (Staging >= 0 && !InPlace && flushBuffer() && ::fchmod(Staging, newFileMode()) == 0 && ::fsync(Staging) == 0) {
        const bool linked =
            StagingPath.empty() ? nameUnnamedFile(Staging, Target) : ::link(StagingPath.c_str(), Target.c_str()) == 0;
        if (linked)
            syncFolderOf(folderOf(Target));
        created = linked ? Creation::Created : errno == EEXIST ? Creation::Exists : Creation::Failed;
    } else if (InPlace) {
        created = Creation::Exists;
    }
    discard();
    return created;
}

// ---- console: line editing --------------------------------------------------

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
        if (Rest.empty() && !readLine(Prompt))
            return 0;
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

    bool readLine(const std::string& Prompt)
    {
        CurrentPrompt.assign(Prompt.c_str(), Prompt.c_str() + Prompt.size() + 1);
        History* history = historyOf(Prompt);
        ::el_set(Editor, EL_HIST, ::history, history);
        int count = 0;
        const char* line = ::el_gets(Editor, &count);
        if (line == nullptr || count <= 0)
            return false;
        Rest.assign(line, static_cast<std::size_t>(count));
        if (Rest.back() != '\n')
            Rest += '\n';
        if (Rest.size() > 1) {
            HistEvent event;
            ::history(history, &event, H_ENTER, std::string(Rest, 0, Rest.size() - 1).c_str());
        }
        return true;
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

namespace io {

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

// A standard input left in non-blocking mode has no data yet, not an end.
std::int64_t readStandardInput(char* Buffer, std::size_t Count, const std::string& Prompt)
{
#ifdef QUILLET_EDITLINE
    if (lineEditor)
        return lineEditor->read(Buffer, Count, Prompt);
#else
    static_cast<void>(Prompt);
#endif
    for (;;) {
        const std::int64_t got = readSome(STDIN_FILENO, Buffer, Count);
        if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return got;
        pollfd ready = {STDIN_FILENO, POLLIN, 0};
        ::poll(&ready, 1, -1);
    }
}

}  // namespace io

// ---- console: the pause -----------------------------------------------------

namespace console {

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

// One key press is the first byte and whatever came with it (an escape
// sequence, the rest of a character); everything typed or pasted ahead goes
// with it, so that none of it is taken for a menu choice.
void waitForKey()
{
    const bool typedAhead = standardInput().hasBuffered();
    dropTypedAhead();
    if (::tcgetattr(STDIN_FILENO, &beforeThePause) != 0)
        return;
    if (!typedAhead) {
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
            io::readSome(STDIN_FILENO, key, sizeof key);
        }
        ::tcsetattr(STDIN_FILENO, TCSANOW, &beforeThePause);
        for (std::size_t i = 0; i < std::size(kSignalsThatLeave); ++i)
            ::sigaction(kSignalsThatLeave[i], &before[i], nullptr);
    }
    ::tcflush(STDIN_FILENO, TCIFLUSH);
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

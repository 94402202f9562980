// What the program asks of files: files opened as raw bytes, the lock that
// sessions take around a change, and the ways a change is made so that a
// file holds its old content or its new one, never anything between. These
// are the rules that keep files whole, written once for every system above
// the file-system seam (filesystem.h).
#ifndef QUILLET_DURABLE_H
#define QUILLET_DURABLE_H

#include "filesystem.h"
#include "undo_records.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace durable {

// Only a file that does not exist may be created in the place of one that
// failed to open; any other failure leaves the file alone. Refused: the user
// may not open the file so (for writing, say), or the system will not.
enum class OpenResult { Opened, Missing, Refused, Failed };

// True when nothing exists at the path (following symbolic links).
bool isMissing(const char* path);

// A file opened as raw bytes. Offsets and sizes count bytes on disk. Only a
// regular file opens: a folder, a FIFO or a device fails at once, without
// waiting. Closed by its destructor; close() reports whether closing succeeded.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    OpenResult openForReading(const char* path);
    // Reading and writing; the file must exist and nothing is truncated.
    OpenResult openForUpdate(const char* path);
    // A new empty file of the program's own, for reading and writing, in the
    // temporary folder, that nobody else can reach and that goes when it is
    // closed or the program ends.
    bool openScratch();

    std::int64_t size();  // -1 on failure
    // Reads up to Count bytes from the current position; returns the number
    // read, 0 at the end, -1 on failure.
    std::int64_t read(char* Buffer, std::size_t Count);
    // Reads exactly Count bytes at Offset; false on failure or a short file.
    bool readAt(std::int64_t Offset, char* Buffer, std::size_t Count);
    bool writeAt(std::int64_t Offset, std::string_view Bytes);
    bool seek(std::int64_t Offset);
    bool truncate(std::int64_t Size);
    bool sync();
    bool close();

    // For the durable layer's own copies and records of the open file.
    fsys::Handle handle() const { return Open.get(); }
    std::int64_t position() const { return Position; }
    void advance(std::int64_t Count) { Position += Count; }

private:
    friend class FileLock;
    friend class TemporaryText;
    OpenResult open(const std::string& Path, fsys::Access Mode);

    fsys::OpenFile Open;
    std::int64_t Position = 0;
};

// A file the user names as input, read once from its start to its end,
// whatever it is but a folder: a FIFO, a pipe or a device as well.
class InputFile {
public:
    // False when it cannot be opened; reason() then says why.
    bool open(const char* Path);
    // Up to Count bytes: the number read, 0 at the end, -1 on failure.
    std::int64_t read(char* Buffer, std::size_t Count);
    // The system's words for the last failure.
    const std::string& reason() const { return Reason; }

private:
    fsys::OpenFile Open;
    std::string Reason;
};

// A text of the user's alone for the user to edit, under a name of its own
// in the temporary folder, ending Suffix: it goes when this is destroyed,
// unless it is to be kept for the user.
class TemporaryText {
public:
    TemporaryText() = default;
    ~TemporaryText();
    TemporaryText(const TemporaryText&) = delete;
    TemporaryText& operator=(const TemporaryText&) = delete;

    // Makes the file, empty and open for writing through file().
    bool create(const char* Prefix, const char* Suffix);
    File& file() { return Open; }
    const std::string& path() const { return Path; }
    void keep() { Kept = true; }

private:
    File Open;
    std::string Path;
    bool Kept = false;
};

// Run once when a session has waited a while for another one.
using WaitNotice = std::function<void()>;

// From now on a lock another session holds is waited for Longest at most (0:
// not at all), rather than as long as it takes; a lock not had by then
// fails as the file's failure to lock, and gaveUpWaitingFor() names the
// file (as the lock found its path) whose wait was given up; else empty.
void waitAtMost(std::chrono::milliseconds Longest);
const std::string& gaveUpWaitingFor();

// The right to change the file at a path (Exclusive), held by one session of
// the program at a time, or to read it whole (Shared), held by any number
// while nobody changes it; from acquire() to release() or destruction. Taking
// it also undoes what an interrupted session left half done on the file (an
// in-place rewrite or an append), under the exclusive lock, so the holder
// always finds a whole file; only a holder of the shared lock who may not
// write the file finds it as it stands.
// Every name of the file shares the lock, and so do sessions on other
// machines where the file system carries byte-range locks.
//
// The lock holds the file it locks, open, and the path it was found at once
// links are followed: whatever the holder reads or changes goes through
// file(), so that the file is opened and its path resolved once, and a lock
// that is lost makes the change through it fail. The file is open for
// writing under the exclusive lock, and for reading under the shared one
// unless the holder asks for writing too.
class FileLock {
public:
    FileLock() : Held(&Own) {}
    // Opens the file into Into, which the lock holds until released.
    explicit FileLock(File& Into) : Held(&Into) {}
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits for the lock; OnLongWait runs once if that takes over 2 s.
    // Missing: no file is there to lock (nothing is held). Refused: the user
    // may not open the file as the lock needs it (for writing, for the
    // exclusive lock or where Through asks for it). Failed: the file cannot
    // be opened or locked, or what was left undone on it cannot be finished.
    OpenResult acquire(const char* Path, const WaitNotice& OnLongWait, fsys::LockKind Kind = fsys::LockKind::Exclusive,
                       fsys::Access Through = fsys::Access::Read);
    // The shared lock on the file as it stands: what an interrupted session
    // left half done is neither looked for nor finished, so the holder may
    // find a file half changed. For a look that another lock follows, where
    // the file as it stands already tells what the look must know.
    OpenResult acquireAsItStands(const char* Path, const WaitNotice& OnLongWait,
                                 fsys::Access Through = fsys::Access::Read);
    // Lets the lock go. The file of an exclusive lock is closed once the
    // user has been told how the command went (closeReleasedFiles).
    void release();
    // Lets the lock go and closes the file now. LockLost: the lock could not
    // be let go, as when it was lost to a broken connection (what was written
    // and synced through the file before stands); CloseFailed: the close
    // failed, and what was written may not be what the file holds.
    enum class Ending { Released, LockLost, CloseFailed };
    Ending releaseAndClose();

    bool held() const { return Held->Open.isOpen(); }
    // What is held: a shared lock comes back exclusive where taking it
    // finished what an interrupted session left half done.
    fsys::LockKind kind() const { return Kind; }
    File& file() { return *Held; }
    const std::string& target() const { return Target; }
    // The file's facts as the lock found them, past the caches, and after
    // any change it took back: its identity, names and size. Nobody who
    // keeps to the lock changes them while it is held, so they hold until a
    // change is made through it.
    const fsys::Facts& facts() const { return Found; }

private:
    OpenResult lockFile(const WaitNotice& OnLongWait, fsys::LockKind Kind, fsys::Access Through);
    fsys::Status waitForLock(fsys::LockKind Kind, const WaitNotice& OnLongWait);
    fsys::Status attempt(fsys::LockKind Kind);
    fsys::Status waitInside(fsys::LockKind Kind, const WaitNotice& OnLongWait);
    fsys::Status waitByAttempts(fsys::LockKind Kind, const WaitNotice& OnLongWait);
    fsys::Status gaveUpIf(const fsys::Status& Locked);
    fsys::Handle handle() const { return Held->Open.get(); }

    File Own;
    File* Held;
    std::string Target;
    fsys::Facts Found;  // as the lock found the file, past the caches
    fsys::LockKind Kind = fsys::LockKind::Shared;
};

// Closes the handles of the exclusive locks released since the last call. A file
// replaced while it was locked frees its blocks only then, so the program
// calls this once the user has been told how the command went.
void closeReleasedFiles();
bool releasedFilesWait();

// Runs each time a lock is found taken, before the wait for it begins: the
// program shows what it has said so far, so that no one waits on text it
// holds back.
void beforeEveryWait(std::function<void()> Run);

// Makes a change at the end of a file in place, undoable after a crash at any
// instant: begin() keeps, synced, the record of the change (undo_records.h) before
// the change touches the file: Change is to be written at Offset, ending the
// file. finish() puts the record to rest, for the next change to rewrite,
// once the change is synced; false when that fails (the record then takes
// the change back, unless it is whole). A change that failed is taken back
// by takeBack().
// A change within one 512-byte sector needs no record: a disk writes a
// sector whole or not at all, so such a change is never found half made.
// The change goes through the file the exclusive Lock holds.
class UndoRecord {
public:
    // OldSize: the file's size now.
    bool begin(FileLock& Lock, std::int64_t OldSize, std::int64_t Offset, std::string_view Change);
    // The same for a change of ChangeSize bytes that Bytes reads, Count
    // bytes at At (counted from the change's start), for one too long to hold.
    using ChangeBytes = std::function<bool(std::int64_t At, char* Buffer, std::size_t Count)>;
    bool begin(FileLock& Lock, std::int64_t OldSize, std::int64_t Offset, std::int64_t ChangeSize,
               const ChangeBytes& Bytes);
    // Takes a change that failed back: its old end goes back, synced.
    bool takeBack();
    bool finish();

private:
    File* Open = nullptr;
    records::Kept Record;
    std::int64_t Offset = 0;
    std::string Old;  // the bytes from Offset to the old end
};

// Blocks the signals a user sends to interrupt (Ctrl-C and the like) while a
// file is being rewritten, so that the rewrite is not cut short.
class UninterruptedSection {
public:
    UninterruptedSection();
    ~UninterruptedSection();
    UninterruptedSection(const UninterruptedSection&) = delete;
    UninterruptedSection& operator=(const UninterruptedSection&) = delete;
};

// Gives a file new content so that it holds either exactly its old content or
// exactly the new one, never anything between, whatever fails or interrupts.
// Interruptions are blocked from begin() to commit() or destruction.
//
// The new content goes to a new file beside the old one (unnamed where the
// system allows), which is flushed to disk, given the old file's owner,
// group, permission bits and extended attributes (ACLs among them), and put
// in the old file's place by a rename only when complete. A file the user
// may not write is never replaced. A symbolic link is followed: the file it
// points to is replaced and the link stays a link. Where that cannot keep
// everything about the file (several hard links, an owner or ACL that cannot
// be given to a new file, a folder that refuses new files or the rename), the
// content is made completely elsewhere and copied over the file in place,
// after a record of the old content (undo_records.h) that the next FileLock on
// the file applies if the copy was cut short. A replacement that is not
// committed leaves no file behind.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Prepares to replace (or create) the file at Path; false when that is
    // impossible, for instance for a directory, a file the user may not
    // write, or a path in a missing folder.
    bool begin(const char* Path);
    // Prepares to replace the file that the exclusive Lock holds, through
    // the lock's own handle; the lock is to be held until the commit.
    bool begin(FileLock& Lock);
    // Appends raw bytes to the new content. Failures are remembered and
    // reported by commit().
    void write(std::string_view Bytes);
    // Appends the bytes of Source from its current position to its end.
    void copyRest(File& Source);
    // Appends the Count bytes of Source at From; a file that ends before
    // them is a failure.
    void copy(File& Source, std::int64_t From, std::int64_t Count);
    // Puts the new content in place; false when any step failed, in which
    // case the old file is as it was.
    bool commit();
    // Puts the new content at the path only if nothing is there by then;
    // never replaces. Exists when another session made a file first.
    enum class Creation { Created, Exists, Failed };
    Creation commitIfMissing();

private:
    enum class Beside { Committed, Failed, RewriteInPlace };
    enum class Named { AtTarget, Apart, Failed };
    bool flushBuffer();
    void copyFromPosition(File& Source, std::int64_t Count);
    bool prepare(const fsys::Facts& Found, bool Exists);
    bool stageElsewhere();
    bool stageBeside(bool Exists);
    bool openExisting();
    void closeExisting();
    Named nameStaging(bool Replacing);
    Beside commitBeside();
    bool commitInPlace();
    void discard();

    std::string Target;
    std::string StagingPath;  // empty while the staging file has no name
    fsys::OpenFile Staging;
    std::int64_t Staged = 0;  // bytes of the new content in the staging file
    fsys::OpenFile OwnExisting;
    fsys::Handle Existing = fsys::kNoHandle;  // the file being replaced, open for writing (the lock's, or its own)
    bool InPlace = false;
    bool Failed = false;
    bool ThroughLock = false;  // Existing is the handle of the lock on the file
    std::string Buffer;
    std::optional<UninterruptedSection> Uninterrupted;
};

}  // namespace durable

#endif

// The seam between the program and a system's file system: the primitives
// that keeping files whole needs, each one system call or one tight idiom,
// with no policy of its own. Every rule about locks, staging, backups and
// records lives above it (durable.cpp), written once for every system.
//
// One implementation per system (filesystem_linux.cpp, filesystem_windows.cpp);
// a port to another system is one more such file, defining nativeFileSystem().
// Tests put their own implementation in place to make calls fail as a disk
// does and to record what was written and synced.
#ifndef QUILLET_FILESYSTEM_H
#define QUILLET_FILESYSTEM_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fsys {

// A system's handle of an open file.
using Handle = std::intptr_t;
constexpr Handle kNoHandle = -1;

// The lock is a byte-range lock on this one byte, the same in every build of
// the program, so that sessions on one file exclude each other whatever the
// system and wherever the file system carries such locks (NFS with locking,
// SMB): no file ever reaches it, so the lock stands in no reader's or
// writer's way, and every name of the file shares it. A session that finds
// it taken and wants it for a change first waits for the byte before it,
// the queue, so that a lock let go wakes one waiter, not every one.
constexpr std::int64_t kLockByte = INT64_MAX - 1;
constexpr std::int64_t kQueueByte = kLockByte - 1;

enum class LockKind { Shared, Exclusive };

// The paths a file that has to be named may take, in turn; Attempt counts
// from 0, and an empty path ends the list.
using NameCandidates = std::function<std::string(unsigned Attempt)>;

// What a failed call comes to, as far as the rules above the seam care.
enum class Failure {
    None,
    Missing,      // nothing is at the path (or a folder on the way is missing)
    Exists,       // the name is taken
    Refused,      // permission denied, a read-only file system, a sticky folder
    Unsupported,  // the file system cannot do this (unnamed files, in-kernel copies)
    NotRegular,   // a folder, a FIFO, a device: not a file the program keeps
    Busy,         // a lock not granted in the time given
    Short,        // the file ended before the bytes asked for
    Other,        // anything else: an I/O error, a full disk
};

// The result of a call: success, or which operation failed and the system's
// own error number.
struct Status {
    Failure What = Failure::None;
    const char* Operation = "";
    int Code = 0;

    bool ok() const { return What == Failure::None; }
    explicit operator bool() const { return ok(); }
};

inline Status failure(const char* Operation, Failure What, int Code) { return Status{What, Operation, Code}; }

// An account as the system names it: a user's or a group's number on POSIX,
// a security identifier on Windows. An account the system cannot name (an
// owner it does not know, one that stands for nobody in particular) has an
// empty name and is no account at all.
struct Account {
    std::string Name;
    bool Privileged = false;  // root; an administrator or the system itself

    bool named() const { return !Name.empty(); }
    bool is(const Account& Other) const { return named() && Name == Other.Name; }
};

// What the system tells of a file: its identity, its names, its size and,
// where the system has them, its permission bits.
struct Facts {
    std::uint64_t Volume = 0;
    std::uint64_t Index = 0;
    std::uint64_t Links = 1;
    std::int64_t Size = 0;
    std::uint32_t Mode = 0;  // permission bits

    bool sameFileAs(const Facts& Other) const { return Volume == Other.Volume && Index == Other.Index; }
};

// Who owns a file; a system without group owners leaves Group empty.
struct Ownership {
    Account Owner;
    std::string Group;
};

// One entry of a file's access list, as POSIX access lists have them; a
// file with no list beyond its permission bits has the three entries those
// bits stand for (Owner, OwningGroup, Others).
struct AccessEntry {
    enum class Kind { Owner, User, OwningGroup, Group, Mask, Others };
    Kind What;
    std::string Name;  // the account of a User or Group entry
    bool Writes;
};

// What the mount table says of the file system that holds a file.
struct Mount {
    std::string Type;     // "ext4", "nfs4", "fuse.glusterfs"
    std::string Point;    // where it is mounted
    std::string Source;   // what is mounted there: "server:/export", "host:volume"
    std::string Options;  // the mount's options and the file system's own, comma-separated
};

enum class Access { Read, ReadWrite };

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // A regular file at Path (links followed); never waits (a FIFO fails
    // as NotRegular). The handle shares reading, writing and removal. A file
    // the system marks read-only is refused for writing, whoever asks.
    virtual Status open(const std::string& Path, Access Mode, Handle& Opened) = 0;
    // Any file but a folder, to be read once from its start to its end with
    // readNext(): a FIFO, a pipe or a device as well, whose open waits (for a
    // FIFO's writer) as the system's does. For what the user names as input.
    virtual Status openToRead(const std::string& Path, Handle& Opened) = 0;
    // The next bytes of a file opened so: up to Count, Got 0 at its end.
    virtual Status readNext(Handle File, char* Buffer, std::size_t Count, std::size_t& Got) = 0;
    // Reads up to Count bytes at Offset; Got is short only at the end.
    virtual Status readAt(Handle File, std::int64_t Offset, char* Buffer, std::size_t Count, std::size_t& Got) = 0;
    virtual Status writeAt(Handle File, std::int64_t Offset, std::string_view Bytes) = 0;
    virtual Status truncate(Handle File, std::int64_t Size) = 0;
    virtual Status sync(Handle File) = 0;
    virtual Status close(Handle File) = 0;
    // Starts writing the Count bytes at Offset to disk without waiting for
    // them, so that a sync later has less left to do: a hint, which does
    // nothing where the system takes none.
    virtual Status startWriteBack(Handle File, std::int64_t Offset, std::int64_t Count) = 0;

    virtual Status facts(Handle File, Facts& Found) = 0;
    // Its size alone, which a system may tell for less than all its facts.
    virtual Status size(Handle File, std::int64_t& Size) = 0;
    // The same as the file system holds them now, where it can be asked past
    // what this machine keeps of them (a network file system's cached size).
    virtual Status freshFacts(Handle File, Facts& Found) = 0;
    virtual Status factsAt(const std::string& Path, Facts& Found) = 0;  // links followed
    // Opens the regular file that Path itself names, never through a
    // symbolic link and never waiting: anything else fails as NotRegular.
    virtual Status openName(const std::string& Path, Access Mode, Handle& Opened) = 0;
    // Opens the regular file Name in the folder open as Folder, as
    // openName() does, so that the file is the one in that very folder
    // whatever is renamed meanwhile; Path is the same file's path, for a
    // system that opens files by path alone.
    virtual Status openNameIn(Handle Folder, const std::string& Name, const std::string& Path, Access Mode,
                              Handle& Opened) = 0;
    // Opens the folder that Path itself names, never through a symbolic
    // link, to ask who owns it and who may add names to it (ownership(),
    // accessList()) and what names it holds; anything else fails as
    // NotRegular.
    virtual Status openFolder(const std::string& Path, Handle& Opened) = 0;
    // The names the folder open as Folder holds, "." and ".." left out.
    virtual Status namesIn(Handle Folder, std::vector<std::string>& Names) = 0;
    // Makes a folder at Path with exactly the permission bits Mode (no mask
    // applied); Exists where the name is taken.
    virtual Status makeFolder(const std::string& Path, int Mode) = 0;
    // The file's extended attribute Name, empty where it has none; Unsupported
    // where its file system keeps no such attributes.
    virtual Status attribute(Handle File, const std::string& Name, std::string& Value) = 0;
    // Gives the file the extended attribute Name, as only those who may
    // write the file may; Unsupported as above.
    virtual Status setAttribute(Handle File, const std::string& Name, const std::string& Value) = 0;
    // The path of the file that Path finally names, links followed even to
    // a file that does not exist yet.
    virtual Status resolve(const std::string& Path, std::string& Final) = 0;

    // A new file in Folder, open for reading and writing, readable by its
    // maker alone. Name is empty when the system made it without a name;
    // else it is the first of Names(0), Names(1), ... that nothing had, and
    // where the system can, the file goes when it is closed, or when the
    // program ends however it ends, until keepWhenClosed() or nameNew().
    virtual Status makeStaging(const std::string& Folder, const NameCandidates& Names, Handle& Made,
                               std::string& Name) = 0;
    // A staging file with a name stays when it is closed.
    virtual Status keepWhenClosed(Handle Staging) = 0;
    // A file in the temporary folder that nobody else can reach and that
    // goes when it is closed, or when the program ends however it ends.
    virtual Status makeScratch(Handle& Made) = 0;
    // Gives the staging file (Name as makeStaging gave it) the name Path,
    // where it stays when it is closed; fails with Exists rather than take
    // a name in use.
    virtual Status nameNew(Handle Staging, const std::string& Name, const std::string& Path) = 0;
    // Puts the file named From in the place of the one named To, in one
    // step: To never goes missing.
    virtual Status replace(const std::string& From, const std::string& To) = 0;
    // Whether a rename may put another file in the place of the one at Path
    // now; Refused where the system renames over no file that is open, as
    // Windows does (and the session's own lock holds the file open there),
    // and over a name that is a mount point of its own.
    virtual Status mayRename(const std::string& Path) = 0;
    virtual Status remove(const std::string& Path) = 0;
    // Makes the names in Folder last: a new, renamed or removed name is on disk.
    virtual Status syncFolder(const std::string& Folder) = 0;
    // Gives To everything of From but its content: owner, group, permission
    // bits, extended attributes. Refused when something cannot be kept.
    virtual Status carryMetadata(Handle From, Handle To) = 0;
    // Gives a new file the permission bits that a file made here gets (the
    // user's mask applied), or exactly Mode when it is not negative.
    virtual Status giveNewFileMode(Handle File, int Mode) = 0;
    // The user's folder for temporary files, or empty; it may be emptied
    // at a restart.
    virtual std::string temporaryFolder() = 0;
    // The folders for files that outlast the program and a restart, for a
    // file whose own folder refuses them: new ones go to the first that
    // takes them, and another user's or another session's may lie in any.
    // The same for every user who runs the program, so that each finds what
    // the others left.
    virtual std::vector<std::string> lastingTemporaryFolders() = 0;
    // Folders where earlier versions of the program left such files, to be
    // looked in only.
    virtual std::vector<std::string> formerTemporaryFolders() = 0;

    // Who runs the program, and who owns a file.
    virtual Account currentUser() = 0;
    virtual Status ownership(Handle File, Ownership& Found) = 0;
    // The groups User belongs to, as the user database has them; Missing for
    // an account the database does not know, Unsupported where the program
    // cannot ask it.
    virtual Status groupsOf(const Account& User, std::vector<std::string>& Groups) = 0;
    // The file's access list: its permission bits as entries where it has no
    // more; Unsupported where the system's lists are not of this kind.
    virtual Status accessList(Handle File, std::vector<AccessEntry>& Entries) = 0;

    // A byte-range lock on the one byte at Byte of the file, as sessions of
    // the program take them: Exclusive on a handle open for writing, Shared
    // on any. Milliseconds < 0 waits as long as it takes, else Busy after so
    // long (0: at once). Unsupported where the system keeps no lock on
    // that byte (the Windows build keeps none on the queue's).
    virtual Status lock(Handle File, std::int64_t Byte, LockKind Kind, int Milliseconds) = 0;
    virtual Status unlock(Handle File, std::int64_t Byte) = 0;
    // Whether this machine's kernel keeps the locks of the file system that
    // holds the open file itself, as on a disk of its own or in its memory:
    // a wait for such a lock always ends when the program is interrupted.
    // Elsewhere (a network or user-space file system) a lock is asked of a
    // server or a daemon, which may never answer.
    virtual bool locksKeptHere(Handle File) = 0;
    // The file system that holds Path (links followed); Unsupported where
    // the system keeps no mount table.
    virtual Status mountOf(const std::string& Path, Mount& Found) = 0;
};

// The system's own file system.
FileSystem& nativeFileSystem();

// The system's own words for why a call failed ("Permission denied").
std::string reasonOf(const Status& Failed);

// Hold back, until allowInterruptions(), what a user sends to interrupt
// the program (Ctrl-C and the like), so that a change of a file is not cut
// short; the durable layer nests them.
void blockInterruptions();
void allowInterruptions();
// The one in use: the system's, unless a test has put another in its place.
FileSystem& current();
void use(FileSystem* Replacement);  // nullptr puts the system's back

// The one owner of a handle the seam opened, on the file system in use:
// closed when it goes, unless released.
class OpenFile {
public:
    OpenFile() = default;
    ~OpenFile() { close(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    Handle get() const { return Held; }
    bool isOpen() const { return Held != kNoHandle; }
    // Closes what is held, for a call that opens a file into it.
    Handle& receive();
    // Closes the file; the system's word on it, success when none is open.
    Status close();
    // Gives up what is held without closing it.
    Handle handOver();

private:
    Handle Held = kNoHandle;
};

// The last handle of a file that was replaced frees the file's blocks as it
// closes, which on a large file takes long enough to be seen: such a handle
// can wait to be closed until the user has been told how the command went.
// Handles that wait are closed before another file system is put in place.
void closeLater(OpenFile& File);
void closeWhatWaits();
bool anythingWaitsToClose();

// The name a file made here takes until it is renamed or removed: Prefix, a
// part drawn once for this run of the program, and Attempt, short, so that
// it fits wherever the name it stands in for fits; the same on every system.
std::string stagingName(const std::string& Folder, const std::string& Prefix, unsigned Attempt);
// The first hundred of those names.
NameCandidates stagingNames(const std::string& Folder, const std::string& Prefix);

// Reads exactly Count bytes at Offset; Short when the file ends before.
Status readExactly(Handle File, std::int64_t Offset, char* Buffer, std::size_t Count);
// Copies Count bytes of From at FromOffset to To at ToOffset through a
// buffer of 1 MiB, starting the write-back of each 4 MiB as it is written,
// synced by nobody: the one way every file is copied.
Status copyRange(Handle From, std::int64_t FromOffset, Handle To, std::int64_t ToOffset, std::int64_t Count);

// The folder part and the name part of a path; "." for a bare name.
std::string folderOf(const std::string& Path);
std::string nameOf(const std::string& Path);

}  // namespace fsys

#endif

// The rules that keep files whole, the same on every system: the session lock
// and the recovery it runs, where a replacement is staged and how it is put
// in place, and the undo record of an append. Every call on the file system
// goes through the seam (filesystem.h).
#include "durable.h"

#include "undo_records.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace durable {

namespace {

using fsys::Access;
using fsys::Facts;
using fsys::Failure;
using fsys::Status;

constexpr std::size_t kCopyChunk = 1 << 16;  // the piece in which files are copied and written
constexpr int kLongWaitMilliseconds = 2000;
constexpr int kQueueMilliseconds = 1000;
// The pauses between attempts for a lock kept elsewhere: doubled from the
// first to the longest, which bounds how long a lock let go stays free.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{16};
constexpr int kReopenings = 100;  // against a path that names a file no open finds
// What every staging file beside a file is named with, until its rename.
constexpr const char* kStagingPrefix = ".qlt";

fsys::FileSystem& disk() { return fsys::current(); }

// Reads on from Position and moves it on: 0 at the end, -1 on failure.
std::int64_t readOn(fsys::Handle Handle, std::int64_t& Position, char* Buffer, std::size_t Count)
{
    std::size_t got = 0;
    if (Handle == fsys::kNoHandle || !disk().readAt(Handle, Position, Buffer, Count, got))
        return -1;
    Position += static_cast<std::int64_t>(got);
    return static_cast<std::int64_t>(got);
}

OpenResult resultOf(const Status& Opened)
{
    switch (Opened.What) {
    case Failure::None:
        return OpenResult::Opened;
    case Failure::Missing:
        return OpenResult::Missing;
    case Failure::Refused:
        return OpenResult::Refused;
    default:
        return OpenResult::Failed;
    }
}

// Copies the Size bytes of From over To from the start, cuts To to that
// length and flushes it to disk.
bool copyWhole(fsys::Handle From, std::int64_t Size, fsys::Handle To)
{
    if (!fsys::copyRange(From, 0, To, 0, Size))
        return false;
    // Only a longer file has a tail to cut: a cut that is not needed cannot fail.
    std::int64_t now = 0;
    const bool cut = (disk().size(To, now) && now <= Size) || disk().truncate(To, Size);
    return cut && disk().sync(To);
}

}  // namespace

bool isMissing(const char* path)
{
    Facts found;
    return disk().factsAt(path, found).What == Failure::Missing;
}

// ---- File -------------------------------------------------------------------

OpenResult File::open(const std::string& Path, Access Mode)
{
    close();
    Position = 0;
    return resultOf(disk().open(Path, Mode, Open.receive()));
}

OpenResult File::openForReading(const char* path) { return open(path, Access::Read); }

OpenResult File::openForUpdate(const char* path) { return open(path, Access::ReadWrite); }

bool File::openScratch()
{
    close();
    Position = 0;
    return disk().makeScratch(Open.receive()).ok();
}

std::int64_t File::size()
{
    std::int64_t size = 0;
    return Open.isOpen() && disk().size(Open.get(), size) ? size : -1;
}

std::int64_t File::read(char* Buffer, std::size_t Count) { return readOn(Open.get(), Position, Buffer, Count); }

bool File::readAt(std::int64_t Offset, char* Buffer, std::size_t Count)
{
    return Open.isOpen() && fsys::readExactly(Open.get(), Offset, Buffer, Count);
}

bool File::writeAt(std::int64_t Offset, std::string_view Bytes)
{
    return Open.isOpen() && disk().writeAt(Open.get(), Offset, Bytes);
}

bool File::seek(std::int64_t Offset)
{
    Position = Offset;
    return Open.isOpen() && Offset >= 0;
}

bool File::truncate(std::int64_t Size) { return Open.isOpen() && disk().truncate(Open.get(), Size); }

bool File::sync() { return Open.isOpen() && disk().sync(Open.get()); }

bool File::close() { return Open.close().ok(); }

// ---- InputFile --------------------------------------------------------------

// The name is taken where the system made the file without one, or the
// file is made under it: either way nobody else had it first.
bool TemporaryText::create(const char* Prefix, const char* Suffix)
{
    const std::string folder = disk().temporaryFolder();
    const fsys::NameCandidates names = [&folder, Prefix, Suffix](unsigned Attempt) {
        return Attempt < 100 ? fsys::stagingName(folder, Prefix, Attempt) + Suffix : std::string();
    };
    std::string made;
    if (!disk().makeStaging(folder, names, Open.Open.receive(), made))
        return false;
    if (!made.empty()) {
        Path = made;
        return disk().keepWhenClosed(Open.Open.get()).ok();
    }
    for (unsigned attempt = 0; !(Path = names(attempt)).empty(); ++attempt) {
        const Status named = disk().nameNew(Open.Open.get(), "", Path);
        if (named)
            return true;
        if (named.What != Failure::Exists)
            break;
    }
    Path.clear();
    return false;
}

TemporaryText::~TemporaryText()
{
    Open.close();
    if (!Kept && !Path.empty())
        disk().remove(Path);
}

bool InputFile::open(const char* Path)
{
    const Status opened = disk().openToRead(Path, Open.receive());
    if (!opened)
        Reason = fsys::reasonOf(opened);
    return opened.ok();
}

std::int64_t InputFile::read(char* Buffer, std::size_t Count)
{
    std::size_t got = 0;
    const Status read = disk().readNext(Open.get(), Buffer, Count, got);
    if (!read) {
        Reason = fsys::reasonOf(read);
        return -1;
    }
    return static_cast<std::int64_t>(got);
}

// ---- FileLock ---------------------------------------------------------------

FileLock::~FileLock() { release(); }

// The lock is on the file itself. A session that waited may find that the
// file it locked was replaced meanwhile: it then locks the file that the
// path names now. So does one whose open found no file while the path names
// one: some network file systems lose a file opened as it is replaced.
OpenResult FileLock::lockFile(const WaitNotice& OnLongWait, fsys::LockKind Kind, Access Through)
{
    for (int replacedWhileOpened = 0;;) {
        // An exclusive byte-range lock needs a handle open for writing.
        const Access access = Kind == fsys::LockKind::Exclusive ? Access::ReadWrite : Through;
        const OpenResult opened = Held->open(Target, access);
        if (opened == OpenResult::Missing && replacedWhileOpened++ < kReopenings && !isMissing(Target.c_str()))
            continue;
        if (opened != OpenResult::Opened)
            return opened;
        if (!waitForLock(Kind, OnLongWait)) {
            release();
            return OpenResult::Failed;
        }
        // Asked past this machine's caches: another machine may have changed
        // the file just before it let the lock go.
        Facts held;
        Facts named;
        const Status looked = disk().freshFacts(handle(), held);
        const Status lookedAgain = looked ? disk().factsAt(Target, named) : looked;
        if (lookedAgain && held.sameFileAs(named)) {
            this->Kind = Kind;
            Found = held;
            return OpenResult::Opened;
        }
        release();
        if (!lookedAgain && lookedAgain.What != Failure::Missing)
            return OpenResult::Failed;
    }
}

namespace {

std::optional<std::chrono::milliseconds> longestWait;
std::string givenUpOn;
std::function<void()> runBeforeWaiting;

// When a wait that begins now ends, where waits are bounded.
std::optional<std::chrono::steady_clock::time_point> waitingEnds()
{
    if (!longestWait)
        return std::nullopt;
    return std::chrono::steady_clock::now() + *longestWait;
}

}  // namespace

void waitAtMost(std::chrono::milliseconds Longest) { longestWait = Longest; }

void beforeEveryWait(std::function<void()> Run) { runBeforeWaiting = std::move(Run); }

const std::string& gaveUpWaitingFor() { return givenUpOn; }

Status FileLock::gaveUpIf(const Status& Locked)
{
    if (Locked.What == Failure::Busy)
        givenUpOn = Target;
    return Locked;
}

Status FileLock::waitForLock(fsys::LockKind Kind, const WaitNotice& OnLongWait)
{
    const Status free = attempt(Kind);
    if (free.What != Failure::Busy)
        return free;
    if (longestWait && longestWait->count() == 0)
        return gaveUpIf(free);
    if (runBeforeWaiting)
        runBeforeWaiting();
    return disk().locksKeptHere(handle()) ? waitInside(Kind, OnLongWait) : waitByAttempts(Kind, OnLongWait);
}

// Where this machine's kernel keeps the lock, the wait is the system's own,
// which every interruption ends. A lock let go wakes every session that
// waits for it, and all but one wait again: so a session that wants the
// lock for a change and finds it taken waits for the queue first, and only
// the one at its head waits for the lock. Readers wait for the lock itself,
// since all of them get it at once. The queue only spares wake-ups: a
// session that cannot queue, one that has waited for the queue 1 s, or one
// of a program that never does, waits for the lock all the same.
Status FileLock::waitInside(fsys::LockKind Kind, const WaitNotice& OnLongWait)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point noticeAt = Clock::now() + std::chrono::milliseconds(kLongWaitMilliseconds);
    const std::optional<Clock::time_point> deadline = waitingEnds();
    // Milliseconds from now to Until, at least 1; or -1 (no end).
    const auto until = [](std::optional<Clock::time_point> Until) {
        if (!Until)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*Until - Clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, INT_MAX));
    };
    bool told = false;
    auto waitFor = [&](std::int64_t Byte, fsys::LockKind As) {
        const bool noticeFirst = !told && (!deadline || noticeAt < *deadline);
        Status locked = disk().lock(handle(), Byte, As, until(noticeFirst ? noticeAt : deadline));
        if (locked.What == Failure::Busy && noticeFirst) {
            told = true;
            if (OnLongWait)
                OnLongWait();
            locked = disk().lock(handle(), Byte, As, until(deadline));
        }
        return locked;
    };
    // The queue is waited for a while only: its holder may be stopped (Ctrl-Z,
    // a debugger) or slow, and must hold up nobody who could take the lock.
    const auto queueEnds = Clock::now() + std::chrono::milliseconds(kQueueMilliseconds);
    const bool queued =
        Kind == fsys::LockKind::Exclusive &&
        disk().lock(handle(), fsys::kQueueByte, Kind, until(std::min(queueEnds, deadline.value_or(queueEnds)))).ok();
    const Status locked = waitFor(fsys::kLockByte, Kind);
    if (queued)
        disk().unlock(handle(), fsys::kQueueByte);
    return gaveUpIf(locked);
}

// One attempt for the lock, answered at once (see waitByAttempts).
Status FileLock::attempt(fsys::LockKind Kind)
{
    const UninterruptedSection held;
    return disk().lock(handle(), fsys::kLockByte, Kind, 0);
}

// Where a server or a daemon keeps the lock, a call that waits for it may
// never return: on a server that stops answering it waits for good, and no
// interruption, not even a kill, ends it. So the wait is a series of
// attempts, each answered at once, or once the file system gives up on its
// server, with pauses between them. What the user sends to interrupt is
// held back during an attempt, so that it reaches no call in flight, and
// ends the program in the pause after it.
Status FileLock::waitByAttempts(fsys::LockKind Kind, const WaitNotice& OnLongWait)
{
    const auto noticeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMilliseconds);
    const auto deadline = waitingEnds();
    bool told = false;
    for (auto pause = kFirstPause;; pause = std::min(2 * pause, kLongestPause)) {
        std::this_thread::sleep_for(pause);
        const Status locked = attempt(Kind);
        if (locked.What != Failure::Busy || (deadline && std::chrono::steady_clock::now() >= *deadline))
            return gaveUpIf(locked);
        if (!told && std::chrono::steady_clock::now() >= noticeAt) {
            told = true;
            if (OnLongWait)
                OnLongWait();
        }
    }
}

// What an interrupted session left half done is put back under the exclusive
// lock only, so that no reader ever sees a file half put back. A reader who
// finds such a change takes the exclusive lock to put it back first; one who
// may not write the file reads it as it stands, and only that one: any other
// failure to finish the change fails the lock.
OpenResult FileLock::acquire(const char* Path, const WaitNotice& OnLongWait, fsys::LockKind Kind, Access Through)
{
    release();
    if (!disk().resolve(Path, Target))
        return OpenResult::Failed;  // a loop of links
    const OpenResult locked = lockFile(OnLongWait, Kind, Through);
    if (locked != OpenResult::Opened)
        return locked;
    if (Kind == fsys::LockKind::Shared) {
        const records::Pending found = records::pending(Target, handle(), Found);
        if (found == records::Pending::Nothing)
            return OpenResult::Opened;
        release();
        if (found == records::Pending::Failed)
            return OpenResult::Failed;
        const OpenResult upgraded = lockFile(OnLongWait, fsys::LockKind::Exclusive, Through);
        if (upgraded == OpenResult::Refused)
            return lockFile(OnLongWait, Kind, Through);
        if (upgraded != OpenResult::Opened)
            return upgraded;
    }
    // A change taken back leaves the file another size.
    bool tookBack = false;
    if (!records::recover(Target, handle(), Found, &tookBack) || (tookBack && !disk().facts(handle(), Found))) {
        release();
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}

OpenResult FileLock::acquireAsItStands(const char* Path, const WaitNotice& OnLongWait, Access Through)
{
    release();
    if (!disk().resolve(Path, Target))
        return OpenResult::Failed;
    return lockFile(OnLongWait, fsys::LockKind::Shared, Through);
}

// Unlocked before the close, so that the lock goes even where a failed
// close would leave the handle open. The handle of an exclusive lock, under
// which a change was made, is closed once the user has been told how it went
// (closeReleasedFiles): where the file was replaced, it is the last handle of
// the old file. A look's handle goes at once, before the user types.
void FileLock::release()
{
    if (held() && disk().unlock(handle(), fsys::kLockByte) && Kind == fsys::LockKind::Exclusive)
        fsys::closeLater(Held->Open);
    Held->close();
    Held->Position = 0;
    Kind = fsys::LockKind::Shared;
}

FileLock::Ending FileLock::releaseAndClose()
{
    if (!held())
        return Ending::CloseFailed;
    const bool unlocked = disk().unlock(handle(), fsys::kLockByte).ok();
    const bool closed = Held->close();
    Held->Position = 0;
    Kind = fsys::LockKind::Shared;
    return !closed ? Ending::CloseFailed : unlocked ? Ending::Released : Ending::LockLost;
}

void closeReleasedFiles() { fsys::closeWhatWaits(); }

bool releasedFilesWait() { return fsys::anythingWaitsToClose(); }

// ---- UndoRecord -------------------------------------------------------------

bool UndoRecord::begin(FileLock& Lock, std::int64_t OldSize, std::int64_t Offset, std::string_view Change)
{
    return begin(Lock, OldSize, Offset, static_cast<std::int64_t>(Change.size()),
                 [Change](std::int64_t At, char* Buffer, std::size_t Count) {
                     std::memcpy(Buffer, Change.data() + At, Count);
                     return true;
                 });
}

bool UndoRecord::begin(FileLock& Lock, std::int64_t OldSize, std::int64_t Offset, std::int64_t ChangeSize,
                       const ChangeBytes& Bytes)
{
    Open = &Lock.file();
    if (OldSize < Offset)
        return false;
    this->Offset = Offset;
    Old.assign(static_cast<std::size_t>(OldSize - Offset), '\0');
    if (!Old.empty() && !Open->readAt(Offset, &Old[0], Old.size()))
        return false;
    const std::int64_t end = Offset + ChangeSize;
    if (ChangeSize > 0 && Offset / records::kSector == (end - 1) / records::kSector)
        return true;
    records::Change change;
    change.Target = Lock.target();
    change.File = Open->handle();
    change.Offset = Offset;
    change.OldSize = OldSize;
    change.NewSize = end;
    change.New = [&Bytes, Offset](std::int64_t At, char* Buffer, std::size_t Count) {
        return Bytes(At - Offset, Buffer, Count) ? Status() : fsys::failure("read", Failure::Other, 0);
    };
    return records::keepLasting(change, Record);
}

bool UndoRecord::takeBack()
{
    const fsys::Handle file = Open != nullptr ? Open->handle() : fsys::kNoHandle;
    return file != fsys::kNoHandle && records::takeBack(file, Offset + static_cast<std::int64_t>(Old.size()),
                                                        [this, file] { return disk().writeAt(file, Offset, Old); });
}

bool UndoRecord::finish() { return records::putToRest(Record); }

// ---- UninterruptedSection ---------------------------------------------------

namespace {
int interruptionBlocks = 0;
}  // namespace

UninterruptedSection::UninterruptedSection()
{
    if (interruptionBlocks++ == 0)
        fsys::blockInterruptions();
}

UninterruptedSection::~UninterruptedSection()
{
    if (--interruptionBlocks == 0)
        fsys::allowInterruptions();
}

// ---- FileReplacement --------------------------------------------------------

FileReplacement::~FileReplacement() { discard(); }

bool FileReplacement::begin(const char* Path)
{
    discard();
    if (!disk().resolve(Path, Target) || fsys::nameOf(Target).empty())
        return false;
    Facts facts;
    const Status looked = disk().factsAt(Target, facts);
    const bool exists = looked.ok();
    if (!exists && looked.What != Failure::Missing)
        return false;
    return prepare(facts, exists);
}

bool FileReplacement::begin(FileLock& Lock)
{
    discard();
    Target = Lock.target();
    Existing = Lock.file().handle();
    ThroughLock = true;
    return Existing != fsys::kNoHandle && !fsys::nameOf(Target).empty() && prepare(Lock.facts(), true);
}

bool FileReplacement::prepare(const Facts& Found, bool Exists)
{
    Failed = false;
    InPlace = false;
    Staged = 0;
    // Asked before this replacement opens the file itself: where the system
    // renames over no open file, that open alone would refuse the rename.
    const bool renamable = Exists && disk().mayRename(Target);
    // Replacing by rename asks only the folder: ask the file itself too.
    if (Exists && !openExisting())
        return false;
    Uninterrupted.emplace();
    // Renaming a new file over one of several hard links would split them;
    // a file the system will not rename over while it is open is rewritten
    // in place too.
    if (Exists && (Found.Links > 1 || !renamable))
        return stageElsewhere();
    return stageBeside(Exists);
}

// The file being replaced, opened by this replacement unless a lock holds it.
bool FileReplacement::openExisting()
{
    if (Existing == fsys::kNoHandle && disk().open(Target, Access::ReadWrite, OwnExisting.receive()))
        Existing = OwnExisting.get();
    return Existing != fsys::kNoHandle;
}

// Only a handle of this replacement's own is closed: a lock's stays with it.
void FileReplacement::closeExisting()
{
    if (OwnExisting.isOpen()) {
        OwnExisting.close();
        Existing = fsys::kNoHandle;
    }
}

// Where the system gives no unnamed file, new content for a file that exists
// is named among the file's records from the start, so that what a killed
// session leaves goes with the next lock of the file.
bool FileReplacement::stageBeside(bool Exists)
{
    const std::string folder = fsys::folderOf(Target);
    const fsys::NameCandidates names =
        Exists ? records::namesAmongRecords(Target, Existing) : fsys::stagingNames(folder, kStagingPrefix);
    const Status made = disk().makeStaging(folder, names, Staging.receive(), StagingPath);
    // A copy named among the records from the start holds its lock byte
    // while this session lives: one found under an index the file no longer
    // has is removed only once nobody holds it.
    if (made && Exists && !StagingPath.empty())
        disk().lock(Staging.get(), fsys::kLockByte, fsys::LockKind::Exclusive, 0);
    if (made)
        return true;
    if (Exists && made.What == Failure::Refused)
        return stageElsewhere();
    discard();
    return false;
}

bool FileReplacement::stageElsewhere()
{
    InPlace = true;
    return disk().makeScratch(Staging.receive()).ok();
}

void FileReplacement::write(std::string_view Bytes)
{
    Buffer.append(Bytes.data(), Bytes.size());
    if (Buffer.size() >= kCopyChunk)
        flushBuffer();
}

void FileReplacement::copyRest(File& Source) { copyFromPosition(Source, -1); }

void FileReplacement::copy(File& Source, std::int64_t From, std::int64_t Count)
{
    if (Source.seek(From))
        copyFromPosition(Source, Count);
    else
        Failed = true;
}

// Count < 0: up to the end.
void FileReplacement::copyFromPosition(File& Source, std::int64_t Count)
{
    if (!flushBuffer())
        return;
    if (Count < 0) {
        const std::int64_t size = Source.size();
        Count = size - Source.position();
        if (size < 0 || Count < 0) {
            Failed = true;
            return;
        }
    }
    if (!fsys::copyRange(Source.handle(), Source.position(), Staging.get(), Staged, Count)) {
        Failed = true;
        return;
    }
    Source.advance(Count);
    Staged += Count;
}

bool FileReplacement::flushBuffer()
{
    if (!Failed && (!Staging.isOpen() || !disk().writeAt(Staging.get(), Staged, Buffer)))
        Failed = true;
    if (!Failed)
        Staged += static_cast<std::int64_t>(Buffer.size());
    Buffer.clear();
    return !Failed;
}

bool FileReplacement::commit()
{
    if (!Staging.isOpen() || !flushBuffer()) {
        discard();
        return false;
    }
    bool committed = false;
    if (!InPlace) {
        const Beside beside = commitBeside();
        committed = beside == Beside::Committed;
        InPlace = beside == Beside::RewriteInPlace;
    }
    if (InPlace)
        committed = commitInPlace();
    discard();
    return committed;
}

// A staging file the system made without a name is named only at the
// last moment. A new file takes its own name at once, so that nothing is
// left if the session dies there; one that replaces a file first takes a
// name among that file's records, where the next lock of the file finds it
// and removes it if the rename never came.
FileReplacement::Named FileReplacement::nameStaging(bool Replacing)
{
    if (!StagingPath.empty())
        return disk().keepWhenClosed(Staging.get()) ? Named::Apart : Named::Failed;
    if (Replacing) {
        StagingPath = records::nameAmongRecords(Staging.get(), StagingPath, Target, Existing);
        return StagingPath.empty() ? Named::Failed : Named::Apart;
    }
    const Status named = disk().nameNew(Staging.get(), StagingPath, Target);
    if (named)
        return Named::AtTarget;
    // Made meanwhile by another session: replaced, as any file would be.
    if (named.What == Failure::Exists)
        StagingPath = records::nameFreshly(Staging.get(), StagingPath, fsys::folderOf(Target), kStagingPrefix);
    return StagingPath.empty() ? Named::Failed : Named::Apart;
}

FileReplacement::Beside FileReplacement::commitBeside()
{
    const bool replacing = Existing != fsys::kNoHandle;
    if (replacing && !disk().carryMetadata(Existing, Staging.get()))
        return Beside::RewriteInPlace;
    if ((!replacing && !disk().giveNewFileMode(Staging.get(), -1)) || !disk().sync(Staging.get()))
        return Beside::Failed;
    // A name given here is removed by discard() unless the rename takes it.
    const Named named = nameStaging(replacing);
    if (named == Named::Failed)
        return replacing ? Beside::RewriteInPlace : Beside::Failed;
    if (named == Named::AtTarget) {
        disk().syncFolder(fsys::folderOf(Target));
        return Beside::Committed;
    }
    const std::string name = StagingPath;
    // The replaced file's records at rest would stay for good; going first,
    // they go with the folder's sync after the rename.
    if (replacing)
        records::removeRecordsAtRest(Target, Existing);
    // A lock lost to a broken connection makes its handle fail: asked just
    // before the rename, it lets no file take the place of one another
    // session may have changed meanwhile.
    if (ThroughLock && !disk().sync(Existing))
        return Beside::Failed;
    // Some systems replace no file that is open, not even by this program.
    Staging.close();
    closeExisting();
    const Status moved = disk().replace(name, Target);
    if (!moved) {
        // A sticky folder lets only the owner replace a file.
        const bool refused = moved.What == Failure::Refused;
        return replacing && refused && disk().open(name, Access::ReadWrite, Staging.receive()) ? Beside::RewriteInPlace
                                                                                               : Beside::Failed;
    }
    StagingPath.clear();
    disk().syncFolder(fsys::folderOf(Target));
    return Beside::Committed;
}

// The new content is complete in the staging file. A record of the old
// content is kept first, synced, where the next lock finds it, so that a
// failure or a crash part way through the copy can be undone.
bool FileReplacement::commitInPlace()
{
    // A handle of this replacement's own was given up for the rename.
    if (!openExisting())
        return false;
    records::Change change;
    std::int64_t oldSize = 0;
    change.Target = Target;
    change.File = Existing;
    change.OldSize = disk().size(Existing, oldSize) ? oldSize : -1;
    change.NewSize = Staged;
    change.New = [this](std::int64_t At, char* Buffer, std::size_t Count) {
        return fsys::readExactly(Staging.get(), At, Buffer, Count);
    };
    const std::string record = change.OldSize < 0 ? std::string() : records::keep(change);
    if (record.empty())
        return false;
    if (!copyWhole(Staging.get(), Staged, Existing)) {
        // A record that cannot be applied now stays for the next lock.
        if (Facts now; disk().facts(Existing, now))
            records::recover(Target, Existing, now);
        return false;
    }
    // The new content is synced: a failed close of a handle of this
    // replacement's own is reported, and the record of a change that is
    // whole goes all the same.
    const bool closed = !OwnExisting.isOpen() || OwnExisting.close().ok();
    return records::drop(record) && closed;
}

FileReplacement::Creation FileReplacement::commitIfMissing()
{
    Creation created = InPlace ? Creation::Exists : Creation::Failed;
    if (Staging.isOpen() && !InPlace && flushBuffer() && disk().giveNewFileMode(Staging.get(), -1) &&
        disk().sync(Staging.get())) {
        const Status named = disk().nameNew(Staging.get(), StagingPath, Target);
        if (named)
            disk().syncFolder(fsys::folderOf(Target));
        created = named ? Creation::Created : named.What == Failure::Exists ? Creation::Exists : Creation::Failed;
    }
    discard();
    return created;
}

void FileReplacement::discard()
{
    Staging.close();
    closeExisting();
    Existing = fsys::kNoHandle;
    ThroughLock = false;
    if (!StagingPath.empty())
        disk().remove(StagingPath);
    StagingPath.clear();
    Buffer.clear();
    Uninterrupted.reset();
}

}  // namespace durable

// A file system that fails as a disk does: the system's own, with its Nth
// call of one primitive failing (once, or from then on), and a record of
// every change to content and names with the syncs that make them last, from
// which the states a crash could leave are rebuilt.
#ifndef QUILLET_FAULTY_FILESYSTEM_H
#define QUILLET_FAULTY_FILESYSTEM_H

#include "filesystem.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// One change as the disk sees it. Files are numbered; names are a folder's
// number (0 beside the files, 1 the temporary folder) and a name.
struct DiskChange {
    enum class Kind { Write, Truncate, Link, Rename, Unlink, Sync, SyncFolder };
    Kind What;
    int File = -1;
    int Folder = 0;
    std::string Name;
    std::string OtherName;  // a rename's new name
    std::int64_t Offset = 0;
    std::string Bytes;
};

// Who the system says owns the files and may write them, in place of what
// it really says: the owners of records (the files opened by name alone) and
// of every other file, the user running, the record maker's groups and the
// file's access list; folders are root's, and whether others may add names
// to them or write a record is told apart.
struct PretendAccounts {
    fsys::Ownership Record;
    fsys::Ownership File;
    fsys::Account Running;
    fsys::Failure Groups = fsys::Failure::None;  // what asking for the maker's groups comes to
    std::vector<std::string> MakerGroups;
    fsys::Failure List = fsys::Failure::None;  // what asking for the access list comes to
    std::vector<fsys::AccessEntry> Entries;
    // Whether others may add names to the record's folder, or write the record.
    bool SharedFolder = false;
    bool SharedRecord = false;
};

class FaultyFileSystem final : public fsys::FileSystem {
public:
    // Folder holds the files under test; Temporary stands for the system's
    // temporary folder.
    FaultyFileSystem(std::string Folder, std::string Temporary)
        : Real(fsys::nativeFileSystem()), Folder(std::move(Folder)), Temporary(std::move(Temporary))
    {
    }

    // The Number-th call of Primitive from now on fails with What; with
    // Lasting, every later call of it too.
    void failAt(const std::string& Primitive, long Number, fsys::Failure What, bool Lasting)
    {
        Calls.clear();
        Injected.clear();
        FailingPrimitive = Primitive;
        FailingCall = Number;
        Failing = What;
        FailLasting = Lasting;
    }
    void healed() { FailingPrimitive.clear(); }
    // The failures given since failAt(), as the seam reports them: the
    // operation and the system's error number.
    std::string injected() const
    {
        std::string told;
        for (const fsys::Status& failed : Injected)
            told += std::string(told.empty() ? "" : "; ") + failed.Operation + " failed with error " +
                    std::to_string(failed.Code) + " (" + std::strerror(failed.Code) + ")";
        return told.empty() ? "no call failed" : told;
    }
    void pretend(std::optional<PretendAccounts> Accounts) { Pretended = std::move(Accounts); }
    // New files are refused in the folder under test, as in one its user may not write.
    void refuseNewFiles(bool Refuse) { RefuseNewFiles = Refuse; }
    // Locks are kept elsewhere, as on a network file system's server.
    void keepLocksElsewhere() { LocksKeptHere = false; }
    // Whether some call for a lock waited inside the system, rather than
    // answering at once.
    bool lockWaitedInside() const { return LockWaitedInside; }

    // The calls made since counting started, in order, as (primitive, number).
    const std::vector<std::pair<std::string, long>>& calls() const { return Made; }
    void startCounting()
    {
        Calls.clear();
        Made.clear();
        Changes.clear();
        Files.clear();
        Identities.clear();
    }
    const std::vector<DiskChange>& changes() const { return Changes; }
    // The number of the file of this identity, or -1 for one never seen.
    int numberOfIdentity(std::uint64_t Volume, std::uint64_t Index) const
    {
        const auto known = Identities.find({Volume, Index});
        return known == Identities.end() ? -1 : known->second;
    }
    // The number the record gives the file at Name in the folder under test now.
    int fileNumberOf(const std::string& Path)
    {
        fsys::Facts facts;
        return Real.factsAt(Path, facts) ? numberOf(facts) : -1;
    }

    fsys::Status open(const std::string& Path, fsys::Access Mode, fsys::Handle& Opened) override
    {
        if (fsys::Status failed = fault("open"); !failed)
            return failed;
        const fsys::Status opened = Real.open(Path, Mode, Opened);
        if (opened)
            remember(Opened);
        return opened;
    }
    fsys::Status readAt(fsys::Handle File, std::int64_t Offset, char* Buffer, std::size_t Count,
                        std::size_t& Got) override
    {
        if (fsys::Status failed = fault("readAt"); !failed)
            return failed;
        return Real.readAt(File, Offset, Buffer, Count, Got);
    }
    // How many writes and cuts were made while some handle held the shared
    // lock and none the exclusive one: a reader could have seen them.
    int changesUnderTheSharedLock() const { return ChangesUnderShared; }

    fsys::Status openToRead(const std::string& Path, fsys::Handle& Opened) override
    {
        return Real.openToRead(Path, Opened);
    }
    fsys::Status readNext(fsys::Handle File, char* Buffer, std::size_t Count, std::size_t& Got) override
    {
        return Real.readNext(File, Buffer, Count, Got);
    }
    fsys::Status writeAt(fsys::Handle File, std::int64_t Offset, std::string_view Bytes) override
    {
        if (fsys::Status failed = fault("writeAt"); !failed)
            return failed;
        noteChangeUnderLocks();
        const fsys::Status written = Real.writeAt(File, Offset, Bytes);
        if (written)
            note({DiskChange::Kind::Write, Files[File], 0, "", "", Offset, std::string(Bytes)});
        return written;
    }
    fsys::Status truncate(fsys::Handle File, std::int64_t Size) override
    {
        if (fsys::Status failed = fault("truncate"); !failed)
            return failed;
        noteChangeUnderLocks();
        const fsys::Status cut = Real.truncate(File, Size);
        if (cut)
            note({DiskChange::Kind::Truncate, Files[File], 0, "", "", Size, ""});
        return cut;
    }
    fsys::Status sync(fsys::Handle File) override
    {
        if (fsys::Status failed = fault("sync"); !failed)
            return failed;
        const fsys::Status synced = Real.sync(File);
        if (synced)
            note({DiskChange::Kind::Sync, Files[File], 0, "", "", 0, ""});
        return synced;
    }
    fsys::Status close(fsys::Handle File) override
    {
        const fsys::Status failed = fault("close");
        Real.close(File);  // a failed close still lets the handle go
        Files.erase(File);
        Locked.erase(File);
        OpenedByName.erase(File);
        Folders.erase(File);
        return failed;
    }
    fsys::Status startWriteBack(fsys::Handle File, std::int64_t Offset, std::int64_t Count) override
    {
        if (fsys::Status failed = fault("startWriteBack"); !failed)
            return failed;
        return Real.startWriteBack(File, Offset, Count);
    }
    fsys::Status facts(fsys::Handle File, fsys::Facts& Found) override
    {
        if (fsys::Status failed = fault("facts"); !failed)
            return failed;
        return Real.facts(File, Found);
    }
    fsys::Status size(fsys::Handle File, std::int64_t& Size) override
    {
        if (fsys::Status failed = fault("size"); !failed)
            return failed;
        return Real.size(File, Size);
    }
    fsys::Status freshFacts(fsys::Handle File, fsys::Facts& Found) override
    {
        if (fsys::Status failed = fault("freshFacts"); !failed)
            return failed;
        return Real.freshFacts(File, Found);
    }
    fsys::Status factsAt(const std::string& Path, fsys::Facts& Found) override
    {
        if (fsys::Status failed = fault("factsAt"); !failed)
            return failed;
        return Real.factsAt(Path, Found);
    }
    fsys::Status openName(const std::string& Path, fsys::Access Mode, fsys::Handle& Opened) override
    {
        if (fsys::Status failed = fault("openName"); !failed)
            return failed;
        const fsys::Status opened = Real.openName(Path, Mode, Opened);
        if (opened) {
            remember(Opened);
            OpenedByName.insert(Opened);
        }
        return opened;
    }
    fsys::Status openNameIn(fsys::Handle Folder, const std::string& Name, const std::string& Path, fsys::Access Mode,
                            fsys::Handle& Opened) override
    {
        if (fsys::Status failed = fault("openName"); !failed)
            return failed;
        const fsys::Status opened = Real.openNameIn(Folder, Name, Path, Mode, Opened);
        if (opened) {
            remember(Opened);
            OpenedByName.insert(Opened);
        }
        return opened;
    }
    fsys::Status openFolder(const std::string& Path, fsys::Handle& Opened) override
    {
        if (fsys::Status failed = fault("openFolder"); !failed)
            return failed;
        const fsys::Status opened = Real.openFolder(Path, Opened);
        if (opened)
            Folders.insert(Opened);
        return opened;
    }
    fsys::Status namesIn(fsys::Handle Folder, std::vector<std::string>& Names) override
    {
        if (fsys::Status failed = fault("namesIn"); !failed)
            return failed;
        return Real.namesIn(Folder, Names);
    }
    fsys::Status makeFolder(const std::string& Path, int Mode) override
    {
        if (fsys::Status failed = fault("makeFolder"); !failed)
            return failed;
        if (RefuseNewFiles && folderNumber(Path) == 0)
            return fsys::failure("makeFolder", fsys::Failure::Refused, EACCES);
        return Real.makeFolder(Path, Mode);
    }
    fsys::Status attribute(fsys::Handle File, const std::string& Name, std::string& Value) override
    {
        if (fsys::Status failed = fault("attribute"); !failed)
            return failed;
        return Real.attribute(File, Name, Value);
    }
    fsys::Status setAttribute(fsys::Handle File, const std::string& Name, const std::string& Value) override
    {
        if (fsys::Status failed = fault("setAttribute"); !failed)
            return failed;
        return Real.setAttribute(File, Name, Value);
    }
    fsys::Status resolve(const std::string& Path, std::string& Final) override
    {
        if (fsys::Status failed = fault("resolve"); !failed)
            return failed;
        return Real.resolve(Path, Final);
    }
    fsys::Status makeStaging(const std::string& In, const fsys::NameCandidates& Names, fsys::Handle& Made,
                             std::string& Name) override
    {
        if (fsys::Status failed = fault("makeStaging"); !failed)
            return failed;
        if (RefuseNewFiles && folderNumber(In + "/x") == 0)
            return fsys::failure("makeStaging", fsys::Failure::Refused, 13);
        const fsys::Status made = Real.makeStaging(In, Names, Made, Name);
        if (made) {
            remember(Made);
            if (!Name.empty())
                note({DiskChange::Kind::Link, Files[Made], folderNumber(Name), fsys::nameOf(Name), "", 0, ""});
        }
        return made;
    }
    fsys::Status keepWhenClosed(fsys::Handle Staging) override
    {
        if (fsys::Status failed = fault("keepWhenClosed"); !failed)
            return failed;
        return Real.keepWhenClosed(Staging);
    }
    fsys::Status makeScratch(fsys::Handle& Made) override
    {
        if (fsys::Status failed = fault("makeScratch"); !failed)
            return failed;
        const fsys::Status made = Real.makeScratch(Made);
        if (made)
            remember(Made);
        return made;
    }
    fsys::Status nameNew(fsys::Handle Staging, const std::string& Name, const std::string& Path) override
    {
        if (fsys::Status failed = fault("nameNew"); !failed)
            return failed;
        if (RefuseNewFiles && folderNumber(Path) == 0)
            return fsys::failure("nameNew", fsys::Failure::Refused, 13);
        const fsys::Status named = Real.nameNew(Staging, Name, Path);
        fsys::Facts facts;
        if (named && !Name.empty() && !Real.factsAt(Name, facts))  // the system moved it rather than link it
            note({DiskChange::Kind::Rename, -1, folderNumber(Name), fsys::nameOf(Name), fsys::nameOf(Path), 0, ""});
        else if (named)
            note({DiskChange::Kind::Link, Files[Staging], folderNumber(Path), fsys::nameOf(Path), "", 0, ""});
        return named;
    }
    fsys::Status mayRename(const std::string& Path) override
    {
        if (fsys::Status failed = fault("mayRename"); !failed)
            return failed;
        return Real.mayRename(Path);
    }
    fsys::Status replace(const std::string& From, const std::string& To) override
    {
        if (fsys::Status failed = fault("replace"); !failed)
            return failed;
        const fsys::Status moved = Real.replace(From, To);
        if (moved)
            note({DiskChange::Kind::Rename, -1, folderNumber(From), fsys::nameOf(From), fsys::nameOf(To), 0, ""});
        return moved;
    }
    fsys::Status remove(const std::string& Path) override
    {
        if (fsys::Status failed = fault("remove"); !failed)
            return failed;
        const fsys::Status removed = Real.remove(Path);
        if (removed)
            note({DiskChange::Kind::Unlink, -1, folderNumber(Path), fsys::nameOf(Path), "", 0, ""});
        return removed;
    }
    fsys::Status syncFolder(const std::string& Path) override
    {
        if (fsys::Status failed = fault("syncFolder"); !failed)
            return failed;
        const fsys::Status synced = Real.syncFolder(Path);
        if (synced)
            note({DiskChange::Kind::SyncFolder, -1, folderNumber(Path + "/x"), "", "", 0, ""});
        return synced;
    }
    fsys::Status carryMetadata(fsys::Handle From, fsys::Handle To) override
    {
        if (fsys::Status failed = fault("carryMetadata"); !failed)
            return failed;
        return Real.carryMetadata(From, To);
    }
    fsys::Status giveNewFileMode(fsys::Handle File, int Mode) override
    {
        if (fsys::Status failed = fault("giveNewFileMode"); !failed)
            return failed;
        return Real.giveNewFileMode(File, Mode);
    }
    std::string temporaryFolder() override { return Temporary; }
    std::vector<std::string> lastingTemporaryFolders() override { return {Temporary}; }
    std::vector<std::string> formerTemporaryFolders() override { return {}; }
    fsys::Account currentUser() override { return Pretended ? Pretended->Running : Real.currentUser(); }
    fsys::Status ownership(fsys::Handle File, fsys::Ownership& Found) override
    {
        if (fsys::Status failed = fault("ownership"); !failed)
            return failed;
        // Folders are root's, which only root can add names to, unless shared.
        if (Pretended && Folders.count(File)) {
            Found.Owner = fsys::Account{"0", true};
            Found.Group = "0";
        } else if (Pretended)
            Found = OpenedByName.count(File) ? Pretended->Record : Pretended->File;
        return Pretended ? fsys::Status() : Real.ownership(File, Found);
    }
    fsys::Status groupsOf(const fsys::Account& User, std::vector<std::string>& Groups) override
    {
        if (!Pretended)
            return Real.groupsOf(User, Groups);
        Groups = Pretended->MakerGroups;
        return Pretended->Groups == fsys::Failure::None ? fsys::Status()
                                                        : fsys::failure("groupsOf", Pretended->Groups, 0);
    }
    fsys::Status accessList(fsys::Handle File, std::vector<fsys::AccessEntry>& Entries) override
    {
        if (fsys::Status failed = fault("accessList"); !failed)
            return failed;
        if (!Pretended)
            return Real.accessList(File, Entries);
        using Kind = fsys::AccessEntry::Kind;
        const bool folder = Folders.count(File) != 0;
        if ((folder || OpenedByName.count(File)) && Pretended->List != fsys::Failure::Unsupported) {
            const bool others = folder ? Pretended->SharedFolder : Pretended->SharedRecord;
            Entries = {{Kind::Owner, Pretended->Record.Owner.Name, true},
                       {Kind::OwningGroup, Pretended->Record.Group, false},
                       {Kind::Others, "", others}};
            return {};
        }
        Entries = Pretended->Entries;
        return Pretended->List == fsys::Failure::None ? fsys::Status()
                                                      : fsys::failure("accessList", Pretended->List, 0);
    }
    // Only the session lock counts as held; the queue's stands before it.
    fsys::Status lock(fsys::Handle File, std::int64_t Byte, fsys::LockKind Kind, int Milliseconds) override
    {
        if (fsys::Status failed = fault("lock"); !failed)
            return failed;
        LockWaitedInside = LockWaitedInside || Milliseconds != 0;
        const fsys::Status locked = Real.lock(File, Byte, Kind, Milliseconds);
        if (locked && Byte == fsys::kLockByte)
            Locked[File] = Kind;
        return locked;
    }
    bool locksKeptHere(fsys::Handle File) override { return LocksKeptHere && Real.locksKeptHere(File); }
    fsys::Status mountOf(const std::string& Path, fsys::Mount& Found) override
    {
        if (fsys::Status failed = fault("mountOf"); !failed)
            return failed;
        return Real.mountOf(Path, Found);
    }
    fsys::Status unlock(fsys::Handle File, std::int64_t Byte) override
    {
        if (fsys::Status failed = fault("unlock"); !failed)
            return failed;
        if (Byte == fsys::kLockByte)
            Locked.erase(File);
        return Real.unlock(File, Byte);
    }

private:
    fsys::Status fault(const char* Primitive)
    {
        const long number = ++Calls[Primitive];
        Made.emplace_back(Primitive, number);
        const bool fails =
            FailingPrimitive == Primitive && (number == FailingCall || (FailLasting && number > FailingCall));
        if (!fails)
            return {};
        // What the system says for such a failure.
        const fsys::Status failed = fsys::failure(Primitive, Failing, Failing == fsys::Failure::Refused ? EACCES : EIO);
        Injected.push_back(failed);
        return failed;
    }

    int numberOf(const fsys::Facts& Facts)
    {
        const auto identity = std::make_pair(Facts.Volume, Facts.Index);
        const auto known = Identities.find(identity);
        if (known != Identities.end())
            return known->second;
        return Identities[identity] = NextFile++;
    }

    void remember(fsys::Handle Opened)
    {
        fsys::Facts facts;
        Files[Opened] = Real.facts(Opened, facts) ? numberOf(facts) : NextFile++;
    }

    // 0 for the folder under test, 1 for the temporary one, by the folder's
    // own name, however the system spells the path to it.
    int folderNumber(const std::string& Path) const
    {
        return fsys::nameOf(fsys::folderOf(Path)) == fsys::nameOf(Temporary) ? 1 : 0;
    }

    void note(const DiskChange& Change) { Changes.push_back(Change); }

    void noteChangeUnderLocks()
    {
        bool shared = false;
        bool exclusive = false;
        for (const auto& [handle, kind] : Locked)
            (kind == fsys::LockKind::Shared ? shared : exclusive) = true;
        if (shared && !exclusive)
            ++ChangesUnderShared;
    }

    fsys::FileSystem& Real;
    std::string Folder;
    std::string Temporary;
    std::map<std::string, long> Calls;
    std::vector<std::pair<std::string, long>> Made;
    std::string FailingPrimitive;
    std::vector<fsys::Status> Injected;
    long FailingCall = 0;
    fsys::Failure Failing = fsys::Failure::Other;
    bool FailLasting = false;
    bool RefuseNewFiles = false;
    bool LocksKeptHere = true;
    bool LockWaitedInside = false;
    std::vector<DiskChange> Changes;
    std::map<fsys::Handle, int> Files;
    std::set<fsys::Handle> OpenedByName;
    std::set<fsys::Handle> Folders;
    std::map<fsys::Handle, fsys::LockKind> Locked;
    int ChangesUnderShared = 0;
    std::optional<PretendAccounts> Pretended;
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> Identities;
    int NextFile = 1;
};

}  // namespace testsupport

#endif

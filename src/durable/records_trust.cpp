#include "records_trust.h"

#include <algorithm>

namespace records {

namespace {

using fsys::AccessEntry;
using Kind = fsys::AccessEntry::Kind;

bool isMember(const Maker& Maker, const std::string& Group)
{
    return !Group.empty() && std::find(Maker.Groups.begin(), Maker.Groups.end(), Group) != Maker.Groups.end();
}

// Whether the list's mask, if it has one, lets the entries it limits write.
bool maskLetsWrite(const std::vector<AccessEntry>& List)
{
    bool masked = true;
    for (const AccessEntry& entry : List)
        if (entry.What == Kind::Mask)
            masked = entry.Writes;
    return masked;
}

// Who besides its owner may write, by the entries of a list.
Privacy privacyOfList(const std::vector<AccessEntry>& List)
{
    const bool masked = maskLetsWrite(List);
    for (const AccessEntry& entry : List) {
        const bool byMask = entry.What == Kind::User || entry.What == Kind::Group || entry.What == Kind::OwningGroup;
        if (entry.Writes && ((byMask && masked) || entry.What == Kind::Others))
            return Privacy::Shared;
    }
    return Privacy::OwnerAlone;
}

// Who besides its owner may write what is open as Opened; false when the
// system fails to tell, Unknown where its lists are not of this kind.
bool privacyOf(fsys::Handle Opened, Privacy& Found)
{
    std::vector<AccessEntry> list;
    const fsys::Status listed = fsys::current().accessList(Opened, list);
    if (!listed && listed.What != fsys::Failure::Unsupported)
        return false;
    Found = listed ? privacyOfList(list) : Privacy::Unknown;
    return true;
}

// The access check of POSIX access lists, for writing: the owner's entry, a
// user's own entry, else the entries of the groups the maker belongs to
// (any one of them granting), else the others'. A mask limits every entry
// but the owner's and the others'.
bool listLetsWrite(const Maker& Maker, const Writers& File)
{
    const bool masked = maskLetsWrite(File.List);
    for (const AccessEntry& entry : File.List)
        if (entry.What == Kind::User && Maker.Who.is(fsys::Account{entry.Name}))
            return entry.Writes && masked;
    bool inAGroup = false;
    bool groupWrites = false;
    for (const AccessEntry& entry : File.List) {
        const bool owningGroup = entry.What == Kind::OwningGroup && isMember(Maker, File.Group);
        if (owningGroup || (entry.What == Kind::Group && isMember(Maker, entry.Name))) {
            inAGroup = true;
            groupWrites = groupWrites || entry.Writes;
        }
    }
    if (inAGroup)
        return groupWrites && masked;
    for (const AccessEntry& entry : File.List)
        if (entry.What == Kind::Others)
            return entry.Writes;
    return false;
}

// What is told without asking the user database or the access list.
bool plainlyAWriter(const fsys::Account& Who, const fsys::Account& Owner, const fsys::Account& Running)
{
    return Who.named() && (Who.Privileged || Who.is(Running) || Who.is(Owner));
}

}  // namespace

bool couldHaveWritten(const Maker& Maker, const Writers& File, const fsys::Account& Running)
{
    if (!Maker.Who.named())
        return false;
    if (plainlyAWriter(Maker.Who, File.Owner, Running))
        return true;
    return Maker.GroupsKnown && File.ListKnown && listLetsWrite(Maker, File);
}

bool madeByAWriter(fsys::Handle Record, fsys::Handle File)
{
    fsys::FileSystem& disk = fsys::current();
    fsys::Ownership record;
    fsys::Ownership file;
    if (!disk.ownership(Record, record) || !disk.ownership(File, file))
        return false;
    const fsys::Account running = disk.currentUser();
    if (plainlyAWriter(record.Owner, file.Owner, running))
        return true;
    Maker maker;
    maker.Who = record.Owner;
    const fsys::Status listed = maker.Who.named() ? disk.groupsOf(maker.Who, maker.Groups) : fsys::Status();
    // An account the user database does not know belongs to no group.
    maker.GroupsKnown = listed.ok() || listed.What == fsys::Failure::Missing;
    if (!listed)
        maker.Groups.clear();
    Writers writers;
    writers.Owner = file.Owner;
    writers.Group = file.Group;
    writers.ListKnown = disk.accessList(File, writers.List).ok();
    return couldHaveWritten(maker, writers, running);
}

bool RecordFolder::holdsRecordsOf(const fsys::Account& Maker) const
{
    if (Who == Privacy::Unknown)
        return true;
    return Who == Privacy::OwnerAlone && Owner.named() && (Owner.Privileged || Owner.is(Maker));
}

bool recordFolderOf(fsys::Handle Folder, RecordFolder& Found)
{
    fsys::Ownership owner;
    if (!fsys::current().ownership(Folder, owner) || !privacyOf(Folder, Found.Who))
        return false;
    Found.Owner = owner.Owner;
    return true;
}

bool trustedRecord(fsys::Handle Record, const RecordFolder& In, fsys::Handle File)
{
    fsys::FileSystem& disk = fsys::current();
    fsys::Ownership record;
    if (!disk.ownership(Record, record) || !In.holdsRecordsOf(record.Owner))
        return false;
    // Where the system tells nothing of who may write, a record with another
    // name is still another's file linked there.
    fsys::Facts facts;
    if (!disk.facts(Record, facts) || facts.Links != 1)
        return false;
    Privacy who = Privacy::Shared;
    if (In.Who != Privacy::Unknown && (!privacyOf(Record, who) || who == Privacy::Shared))
        return false;
    return madeByAWriter(Record, File);
}

}  // namespace records

// The records' writer: a record made whole and synced before its
// change, and the names new content takes (undo_records.h).
#include "undo_records.h"

#include "records_format.h"
#include "records_trust.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace records {

namespace {

using fsys::Facts;
using fsys::Handle;
using fsys::Status;

// Gives Made the first of the names Candidate(0), Candidate(1), ... that
// nothing has; empty when none of Attempts is free or naming fails.
std::string firstFreeName(Handle Made, const std::string& Staging, const std::function<std::string(long)>& Candidate,
                          long Attempts)
{
    for (long attempt = 0; attempt < Attempts; ++attempt) {
        std::string path = Candidate(attempt);
        const Status named = disk().nameNew(Made, Staging, path);
        if (named)
            return path;
        if (named.What != fsys::Failure::Exists)
            break;
    }
    return std::string();
}

fsys::NameCandidates namesOf(const Place& Place)
{
    return [Place](unsigned Number) {
        return Number < kMostNames ? recordPath(Place, static_cast<long>(Number)) : std::string();
    };
}

std::string nameInTurn(Handle Made, const std::string& Staging, const Place& Place)
{
    return firstFreeName(
        Made, Staging, [&](long Number) { return recordPath(Place, Number); }, kMostNames);
}

// Writes the record over whatever Made held, cut to its length, and syncs
// it. Readable by whoever may read the file, so that any user who may write
// it can finish the change; written by its maker alone, since it is trusted
// for its maker.
bool fill(Handle Made, const Change& What, const Facts& File, const Numbers& Change)
{
    const std::int64_t header = headerLength(Change);
    const std::int64_t length = header + (What.OldSize - What.Offset);
    std::int64_t written = 0;
    const TextWriter writeOn = [&](std::string_view Text) {
        const Status wrote = disk().writeAt(Made, written, Text);
        written += static_cast<std::int64_t>(Text.size());
        return wrote;
    };
    std::int64_t now = 0;
    return disk().giveNewFileMode(Made, static_cast<int>((File.Mode & 0644) | 0600)) &&
           writeHeader(What, Change, writeOn).ok() && written == header &&
           fsys::copyRange(What.File, What.Offset, Made, header, What.OldSize - What.Offset) &&
           ((disk().size(Made, now) && now <= length) || disk().truncate(Made, length)) && disk().sync(Made);
}

// What keeping a record in a place came to. Where the place takes no record
// (no new file, no free name, no name that lasts) the next place may; but a
// record that could not be filled ends the change: the file it copies from
// may be lost with its lock (a broken connection), and a record kept
// elsewhere, where another machine's session may not look, would hide that.
enum class Keeping { Kept, NotHere, Failed };

// The record made whole and synced in its place, then named as Name, and
// left open as Made. Where the system gives no unnamed file, the record is
// made at its name at once: until it is whole, the next lock judges it a
// record that does not apply, or a leftover, and removes it.
Keeping keepIn(const Place& Place, const Change& What, const Facts& File, const Numbers& Header, fsys::OpenFile& Made,
               std::string& Name)
{
    Name.clear();
    std::string staging;
    if (Place.Folder.empty() || !disk().makeStaging(Place.Folder, namesOf(Place), Made.receive(), staging))
        return Keeping::NotHere;
    const bool filled = fill(Made.get(), What, File, Header);
    if (filled && staging.empty())
        Name = nameInTurn(Made.get(), staging, Place);  // a name planted where a record would go is passed over
    else if (filled && disk().keepWhenClosed(Made.get()))
        Name = staging;
    if (Name.empty()) {
        Made.close();
        if (!staging.empty())
            disk().remove(staging);
    }
    if (!Name.empty() && !disk().syncFolder(Place.Folder)) {
        Made.close();
        disk().remove(Name);  // a name that may not last must not stay to undo a later change
        Name.clear();
    }
    return !filled ? Keeping::Failed : Name.empty() ? Keeping::NotHere : Keeping::Kept;
}

bool madeByThisUser(Handle Record)
{
    fsys::Ownership owner;
    return disk().ownership(Record, owner) && owner.Owner.is(disk().currentUser());
}

// Opens for writing a record at rest in Place that this user made and that
// has no other name; false when there is none.
bool openRecordAtRest(const Place& Place, Kept& Into)
{
    Into.Path.clear();
    scanRecordNames(Place, [&Into](const std::string& Path) {
        const Status opened = disk().openName(Path, fsys::Access::ReadWrite, Into.Record.receive());
        std::string first(std::strlen(kAtRest), '\0');
        Facts found;
        if (opened && fsys::readExactly(Into.Record.get(), 0, &first[0], first.size()) && first == kAtRest &&
            madeByThisUser(Into.Record.get()) && disk().facts(Into.Record.get(), found) && found.Links == 1) {
            Into.Path = Path;
            return NameSeen::Stop;
        }
        Into.Record.close();
        return opened.What == fsys::Failure::Missing ? NameSeen::Free : NameSeen::Taken;
    });
    return !Into.Path.empty();
}

// Removes what this user left in the user's own folder Mine under the names
// of other indexes, where no file needs it: records at rest that begin with
// AtRest, the file's name (the file at that name no longer has their
// index), and copies that a replacement killed before its rename left,
// which no session holds (a replacement holds its copy's lock byte while it
// lives). A record that is not at rest may be another file's, to be taken
// back, and stays. Only this user's names are there, so the listing costs
// what this user keeps.
void removeLeftovers(const Place& Mine, const std::string& AtRest)
{
    fsys::OpenFile folder;
    std::vector<std::string> names;
    if (!disk().openFolder(Mine.Folder, folder.receive()) || !disk().namesIn(folder.get(), names))
        return;
    for (const std::string& name : names) {
        if (name.compare(0, Mine.Prefix.size(), Mine.Prefix) == 0)
            continue;  // this index's own
        const std::string path = Mine.Folder + "/" + name;
        fsys::OpenFile left;
        std::string first(AtRest.size(), '\0');
        if (!disk().openNameIn(folder.get(), name, path, fsys::Access::ReadWrite, left.receive()) ||
            !fsys::readExactly(left.get(), 0, &first[0], first.size()))
            continue;
        const bool copy =
            first.compare(0, std::strlen(kMagic), kMagic) != 0 && first.compare(0, std::strlen(kAtRest), kAtRest) != 0;
        if (first == AtRest || (copy && disk().lock(left.get(), fsys::kLockByte, fsys::LockKind::Exclusive, 0)))
            disk().remove(path);
    }
}

// Rewrites a record at rest in Place for the change; a record that fails to
// take the change goes, and the change with it.
Keeping reuseIn(const Place& Place, const Change& What, const Facts& File, const Numbers& Header, Kept& Into)
{
    if (!openRecordAtRest(Place, Into))
        return Keeping::NotHere;
    if (fill(Into.Record.get(), What, File, Header))
        return Keeping::Kept;
    Into.Record.close();
    disk().remove(Into.Path);
    Into.Path.clear();
    return Keeping::Failed;
}

// The file's identity and the numbers of the change, which the record's
// text up to its old bytes is made of (writeHeader()).
bool numbersFor(const Change& What, Facts& File, Numbers& Change)
{
    if (!disk().facts(What.File, File))
        return false;
    Change.Volume = File.Volume;
    Change.Index = File.Index;
    Change.Offset = What.Offset;
    Change.OldSize = What.OldSize;
    Change.NewSize = What.NewSize;
    Change.Pieces = piecesOfNewBytes(Change);
    return true;
}

bool isOwnFolder(const std::string& Path, const fsys::Account& Me)
{
    fsys::OpenFile folder;
    RecordFolder trust;
    return disk().openFolder(Path, folder.receive()) && recordFolderOf(folder.get(), trust) &&
           trust.Who != Privacy::Shared && trust.Owner.is(Me);
}

// Makes a folder for good: its name is synced in the folder it is in.
Status madeToLast(const std::string& Path, int Mode)
{
    Status made = disk().makeFolder(Path, Mode);
    if (made)
        made = disk().syncFolder(fsys::folderOf(Path));
    return made;
}

// This user's own folder among the makers' folders at Makers, made if need
// be, with Mode where the folder of makers itself is missing; empty where
// none is to be had. Where another took this user's name there, a folder of
// a name of this user's own: found again by listing the folder of makers
// where the file keeps no list of them.
std::string ownFolderAmong(const std::string& Makers, int Mode, const fsys::Account& Me, bool ListMakers)
{
    std::string named = Makers + "/" + Me.Name;
    if (isOwnFolder(named, Me))
        return named;
    if (const Status made = madeToLast(Makers, Mode); !made && made.What != fsys::Failure::Exists)
        return std::string();
    // Made meanwhile by another session of this user's, perhaps.
    if (const Status made = madeToLast(named, 0755);
        (made || made.What == fsys::Failure::Exists) && isOwnFolder(named, Me))
        return named;
    fsys::OpenFile makers;
    std::vector<std::string> names;
    const std::string ownPrefix = Me.Name + ".";
    if (ListMakers && disk().openFolder(Makers, makers.receive()) && disk().namesIn(makers.get(), names))
        for (const std::string& name : names) {
            std::string path = Makers;
            path.append("/").append(name);
            if (name.compare(0, ownPrefix.size(), ownPrefix) == 0 && isOwnFolder(path, Me))
                return path;
        }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = fsys::stagingName(Makers, ownPrefix, attempt);
        const Status made = madeToLast(candidate, 0755);
        if (made)
            return isOwnFolder(candidate, Me) ? candidate : std::string();
        if (made.What != fsys::Failure::Exists)
            break;
    }
    return std::string();
}

// Names this user's own folder Own in the file's list of makers' folders,
// synced with the file before any record there is relied on. Where the file
// system keeps no such lists, whoever searches lists the folder of makers of
// Shared's own name, and only that one.
bool listed(const Place& Shared, const std::string& Own, Handle File, const MakersList& List)
{
    if (List.Is == MakersList::State::Unsupported)
        return fsys::folderOf(Own) == Shared.Makers;
    const std::vector<std::string> already = listedIn(List, Shared);
    if (std::find(already.begin(), already.end(), Own) != already.end())
        return true;
    std::string text = List.Text;
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    text += makersLine(Shared, Own);
    return disk().setAttribute(File, kMakersAttribute, text) && disk().sync(File);
}

// This user's own folder among Shared's makers', in the folder open as Parent,
// named in the list of the file open as File; empty where none is to be had.
// The folder of makers is made sticky, and open to new names as Parent is,
// so that no maker can take away another's folder; where someone else took
// its name, one of a name drawn at random, which only the list names.
std::string ownFolderIn(const Place& Shared, Handle Parent, Handle File, const fsys::Account& Me)
{
    const MakersList list = makersOf(File);
    if (list.Is == MakersList::State::Failed)
        return std::string();
    for (const std::string& folder : listedIn(list, Shared))
        if (isOwnFolder(folder, Me))
            return folder;
    Facts parent;
    const int mode = disk().facts(Parent, parent) ? static_cast<int>(01700 | (parent.Mode & 077)) : 01777;
    const bool listable = list.Is == MakersList::State::Listed;
    std::string own = ownFolderAmong(Shared.Makers, mode, Me, !listable);
    for (unsigned attempt = 0; own.empty() && listable && attempt < 100; ++attempt) {
        const std::string makers = fsys::stagingName(Shared.Folder, fsys::nameOf(Shared.Makers) + ".", attempt);
        const Status made = madeToLast(makers, mode);
        if (made)
            own = ownFolderAmong(makers, mode, Me, false);
        if (made.What != fsys::Failure::Exists)
            break;
    }
    return !own.empty() && listed(Shared, own, File, list) ? own : std::string();
}

// Where this user keeps the records of Shared for the file open as File:
// the place itself where only this user (or the privileged) can add names to
// it, else this user's own folder among its makers'. False where neither is
// to be had.
bool placeOfMine(const Place& Shared, Handle File, Place& Mine)
{
    const fsys::Account me = disk().currentUser();
    fsys::OpenFile folder;
    RecordFolder trust;
    if (!me.named() || !disk().openFolder(Shared.Folder, folder.receive()) || !recordFolderOf(folder.get(), trust))
        return false;
    if (trust.holdsRecordsOf(me)) {
        Mine = Shared;
        return true;
    }
    const std::string own = Shared.Makers.empty() ? std::string() : ownFolderIn(Shared, folder.get(), File, me);
    if (own.empty())
        return false;
    Mine = inOwnFolder(Shared, own);
    return true;
}

}  // namespace

std::string nameFreshly(Handle Made, const std::string& Staging, const std::string& Folder, const std::string& Prefix)
{
    auto candidate = [&](long Attempt) { return fsys::stagingName(Folder, Prefix, static_cast<unsigned>(Attempt)); };
    return firstFreeName(Made, Staging, candidate, 100);
}

// The place is found only when a name is first asked for: where the system
// gives unnamed files, none is.
fsys::NameCandidates namesAmongRecords(const std::string& Target, Handle File)
{
    Facts file;
    if (!disk().facts(File, file))
        return [](unsigned) { return std::string(); };
    auto mine = std::make_shared<std::optional<Place>>();
    return [mine, File, beside = besideTheFile(Target, file)](unsigned Number) {
        if (!mine->has_value()) {
            Place found;
            *mine = placeOfMine(beside, File, found) ? std::optional<Place>(found) : std::optional<Place>(Place());
        }
        return (*mine)->Folder.empty() ? std::string() : namesOf(**mine)(Number);
    };
}

std::string nameAmongRecords(Handle Made, const std::string& Staging, const std::string& Target, Handle File)
{
    Facts file;
    Place mine;
    return disk().facts(File, file) && placeOfMine(besideTheFile(Target, file), File, mine)
               ? nameInTurn(Made, Staging, mine)
               : std::string();
}

std::string keep(const Change& What)
{
    Facts file;
    Numbers header;
    if (!numbersFor(What, file, header))
        return std::string();
    for (const Place& place : placesToKeep(What.Target, file)) {
        fsys::OpenFile made;
        Place mine;
        std::string kept;
        const Keeping keeping =
            placeOfMine(place, What.File, mine) ? keepIn(mine, What, file, header, made, kept) : Keeping::NotHere;
        if (keeping != Keeping::NotHere)
            return kept;
    }
    return std::string();
}

bool keepLasting(const Change& What, Kept& Into)
{
    Facts file;
    Numbers header;
    if (!numbersFor(What, file, header))
        return false;
    for (const Place& place : placesToKeep(What.Target, file)) {
        Place mine;
        if (!placeOfMine(place, What.File, mine))
            continue;
        Into.AtRest = atRestFor(What.Target);
        const Keeping reused = reuseIn(mine, What, file, header, Into);
        if (reused != Keeping::NotHere) {
            Into.Reusable = reused == Keeping::Kept;
            return reused == Keeping::Kept;
        }
        if (mine.Folder != place.Folder)
            removeLeftovers(mine, Into.AtRest);
        const Keeping kept = keepIn(mine, What, file, header, Into.Record, Into.Path);
        if (kept == Keeping::Failed)
            return false;
        if (kept == Keeping::Kept) {
            // A record that this user could not rewrite would only take up a name.
            Into.Reusable = madeByThisUser(Into.Record.get());
            return true;
        }
    }
    return false;
}

// The word is one sector's write, never found torn, and a record at rest is
// never applied, so it is not synced.
bool putToRest(Kept& Record)
{
    if (Record.Path.empty())
        return true;
    const bool rested = Record.Reusable && disk().writeAt(Record.Record.get(), 0, Record.AtRest);
    Record.Record.close();
    const bool done = rested || disk().remove(Record.Path);
    Record.Path.clear();
    return done;
}

// The removal is not synced. A record that comes back after a crash is one
// of a change that was synced whole, and the next lock judges it so and
// removes it: the file's size and pieces tell a whole change from a torn one.
// Nothing can take the file back into the record's range unseen meanwhile:
// only a change that keeps a record of its own (and syncs the folder, and so
// the removal) or gives the file a new index can shrink it.
bool drop(const std::string& Record) { return Record.empty() || disk().remove(Record); }

}  // namespace records

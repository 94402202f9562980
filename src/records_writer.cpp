// The records' writer: a record made whole and synced before its
// change, and the names new content takes (records.h).
#include "records.h"

#include "records_format.h"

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

// The record made whole and synced in its place, then named; empty on
// failure. Where the system gives no unnamed file, the record is made at
// its name at once: until it is whole, the next lock judges it a record
// that does not apply, or a leftover, and removes it.
std::string keepIn(const Place& Place, const Change& What, const Facts& File, const std::string& Header)
{
    fsys::OpenFile made;
    std::string staging;
    if (Place.Folder.empty() || !disk().makeStaging(Place.Folder, namesOf(Place), made.receive(), staging))
        return std::string();
    // Readable by whoever may read the file, so that any user who may write
    // it can finish the change; written by its maker alone, since it is
    // trusted for its maker.
    const bool filled = disk().giveNewFileMode(made.get(), static_cast<int>((File.Mode & 0644) | 0600)) &&
                        disk().writeAt(made.get(), 0, Header) &&
                        fsys::copyRange(What.File, What.Offset, made.get(), static_cast<std::int64_t>(Header.size()),
                                        What.OldSize - What.Offset) &&
                        disk().sync(made.get());
    std::string name;
    if (filled && staging.empty())
        name = nameInTurn(made.get(), staging, Place);  // a name planted where a record would go is passed over
    else if (filled && disk().keepWhenClosed(made.get()))
        name = staging;
    made.close();
    if (name.empty() && !staging.empty())
        disk().remove(staging);
    if (!name.empty() && !disk().syncFolder(Place.Folder)) {
        disk().remove(name);  // a name that may not last must not stay to undo a later change
        name.clear();
    }
    return name;
}

}  // namespace

std::string nameFreshly(Handle Made, const std::string& Staging, const std::string& Folder, const std::string& Prefix)
{
    auto candidate = [&](long Attempt) { return fsys::stagingName(Folder, Prefix, static_cast<unsigned>(Attempt)); };
    return firstFreeName(Made, Staging, candidate, 100);
}

fsys::NameCandidates namesAmongRecords(const std::string& Target, Handle File)
{
    Facts file;
    if (!disk().facts(File, file))
        return [](unsigned) { return std::string(); };
    return namesOf(besideTheFile(Target, file));
}

std::string nameAmongRecords(Handle Made, const std::string& Staging, const std::string& Target, Handle File)
{
    Facts file;
    return disk().facts(File, file) ? nameInTurn(Made, Staging, besideTheFile(Target, file)) : std::string();
}

std::string keep(const Change& What)
{
    Facts file;
    if (!disk().facts(What.File, file))
        return std::string();
    Numbers change;
    change.Volume = file.Volume;
    change.Index = file.Index;
    change.Offset = What.Offset;
    change.OldSize = What.OldSize;
    change.NewSize = What.NewSize;
    change.Pieces = piecesOfNewBytes(change);
    std::string header;
    if (!headerOf(What, change, header))
        return std::string();
    std::string kept = keepIn(besideTheFile(What.Target, file), What, file, header);
    for (const std::string& folder : disk().lastingTemporaryFolders())
        if (kept.empty())
            kept = keepIn(inTemporaryFolder(folder, file), What, file, header);
    return kept;
}

// The removal is not synced. A record that comes back after a crash is one
// of a change that was synced whole, and the next lock judges it so and
// removes it: the file's size and pieces tell a whole change from a torn one.
// Nothing can take the file back into the record's range unseen meanwhile:
// only a change that keeps a record of its own (and syncs the folder, and so
// the removal) or gives the file a new index can shrink it.
bool drop(const std::string& Record) { return Record.empty() || disk().remove(Record); }

}  // namespace records

// The records' reader: every record that may be the file's, found in its
// places, judged against the file, and applied or removed (undo_records.h).
#include "undo_records.h"

#include "records_format.h"
#include "records_trust.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace records {

namespace {

using fsys::Facts;
using fsys::Handle;
using fsys::Status;

// Foreign: a record of another file, which only that file's sessions may
// judge. Stale: of this file, but of another state of it. Whole: of a change
// that was completed. Torn: of a change cut short, to be taken back.
// Leftover: no record but new content of the file whose rename never came,
// or a record cut short before its first line. At rest: kept for the next
// change of the file, whatever file it was last of.
enum class Verdict { Foreign, Stale, Whole, Torn, Leftover, AtRest };

class FoundRecord {
public:
    FoundRecord(Handle Record, Handle File) : Record(Record), File(File) {}

    // Checks the record against the file. A record that names the file's
    // index on another volume may be of another file, bound into the same
    // folder from another volume, or of this one as another client of a
    // shared file system sees it: it is applied only when everything in it
    // fits the file, and otherwise left to the sessions of its own volume.
    Status judge(const Place& Place, std::int64_t RecordSize, const Facts& FileFacts, Verdict& Found)
    {
        const Status judged = judgeAgainst(Place, RecordSize, FileFacts, Found);
        const bool identified = Found == Verdict::Stale || Found == Verdict::Whole;
        if (identified && Change.Volume != FileFacts.Volume)
            Found = Verdict::Foreign;
        return judged;
    }

    Status apply()
    {
        return takeBack(File, Change.OldSize, [this] {
            return fsys::copyRange(Record, oldBytesAt(Change.Offset), File, Change.Offset,
                                   Change.OldSize - Change.Offset);
        });
    }

private:
    // The file it names, its numbers before anything is allocated or read
    // from them, then its check, then every piece.
    Status judgeAgainst(const Place& Place, std::int64_t RecordSize, const Facts& FileFacts, Verdict& Found)
    {
        Found = Verdict::Foreign;
        std::string fixed(256, '\0');
        std::size_t got = 0;
        if (Status read = disk().readAt(Record, 0, &fixed[0], fixed.size() - 1, got); !read)
            return read;
        fixed.resize(got);
        if (fixed.compare(0, std::strlen(kAtRest), kAtRest) == 0) {
            Found = Verdict::AtRest;
            return {};
        }
        // Every record begins with its first line, written in one piece:
        // what lacks it is new content or a record cut short.
        if (Place.HoldsLeftovers && fixed.compare(0, std::strlen(kMagic), kMagic) != 0) {
            Found = Verdict::Leftover;
            return {};
        }
        if (!parseIdentity(fixed, Change) || Change.Index != FileFacts.Index ||
            (Place.VolumeCompared && Change.Volume != FileFacts.Volume))
            return {};
        Found = Verdict::Stale;
        if (!parseFixedLines(fixed, Change, FixedLength) || !fits(RecordSize, FileFacts.Size))
            return {};
        FileSize = FileFacts.Size;
        bool checks = false;
        if (Status checked = checkMatches(checks); !checked || !checks)
            return checked;
        return compareWithFile(Found);
    }

    bool fits(std::int64_t RecordSize, std::int64_t Size) const
    {
        const Numbers& c = Change;
        if (c.Offset > c.OldSize || c.Offset > c.NewSize || c.Pieces != piecesOfNewBytes(c))
            return false;
        if (Size < std::min(c.OldSize, c.NewSize) || Size > std::max(c.OldSize, c.NewSize))
            return false;
        const std::int64_t expected = static_cast<std::int64_t>(FixedLength) +
                                      c.Pieces * static_cast<std::int64_t>(kPrintLine) +
                                      static_cast<std::int64_t>(kCheckLine) + (c.OldSize - c.Offset);
        return RecordSize == expected;
    }

    std::int64_t printsAt() const { return static_cast<std::int64_t>(FixedLength); }
    std::int64_t checkAt() const { return printsAt() + Change.Pieces * static_cast<std::int64_t>(kPrintLine); }
    std::int64_t oldBytesAt(std::int64_t Offset) const
    {
        return checkAt() + static_cast<std::int64_t>(kCheckLine) + (Offset - Change.Offset);
    }

    Status checkMatches(bool& Matches)
    {
        Matches = false;
        std::vector<char> chunk(static_cast<std::size_t>(kChunk));
        std::uint64_t hash = kFnvBasis;
        for (std::int64_t from = 0; from < checkAt();) {
            const std::size_t count = static_cast<std::size_t>(std::min(kChunk, checkAt() - from));
            if (Status read = fsys::readExactly(Record, from, chunk.data(), count); !read)
                return read;
            hash = fingerprint(chunk.data(), count, hash);
            from += static_cast<std::int64_t>(count);
        }
        std::string check(kCheckLine, '\0');
        if (Status read = fsys::readExactly(Record, checkAt(), &check[0], check.size()); !read)
            return read;
        Matches = check == "check " + hex16(hash) + "\r\n";
        return {};
    }

    // The fingerprint of the new bytes' piece at Index.
    Status printOf(std::int64_t Index, std::uint64_t& Print)
    {
        char line[kPrintLine + 1] = {};
        if (Status read =
                fsys::readExactly(Record, printsAt() + Index * static_cast<std::int64_t>(kPrintLine), line, kPrintLine);
            !read)
            return read;
        Print = std::strtoull(line, nullptr, 16);
        return {};
    }

    Status compareWithFile(Verdict& Found)
    {
        const std::int64_t changedEnd = std::max(Change.OldSize, Change.NewSize);
        const std::int64_t present = std::min(FileSize, changedEnd);
        std::vector<char> old(static_cast<std::size_t>(kChunk));
        bool belongs = true;
        bool whole = FileSize == Change.NewSize;
        std::int64_t index = 0;
        const Status compared = forEachPiece(
            Change.Offset, present, Change,
            [this](std::int64_t Offset, char* Buffer, std::size_t Count) {
                return fsys::readExactly(File, Offset, Buffer, Count);
            },
            [&](std::int64_t Start, std::int64_t End, const char* Bytes) {
                const std::size_t count = static_cast<std::size_t>(End - Start);
                const bool complete = End == pieceEnd(Start, changedEnd, Change);
                const bool zeros = std::all_of(Bytes, Bytes + count, [](char c) { return c == '\0'; });
                bool isOld = false;
                bool isNew = false;
                if (End <= Change.OldSize) {
                    if (Status read = fsys::readExactly(Record, oldBytesAt(Start), old.data(), count); !read)
                        return read;
                    isOld = std::equal(Bytes, Bytes + count, old.data());
                }
                if (Start < Change.NewSize) {
                    std::uint64_t print = 0;
                    if (Status read = printOf(index++, print); !read)
                        return read;
                    isNew = complete && fingerprint(Bytes, count) == print;
                    whole = whole && isNew;
                }
                belongs = belongs && (zeros || isOld || isNew);
                return Status();
            });
        Found = !belongs ? Verdict::Stale : whole ? Verdict::Whole : Verdict::Torn;
        return compared;
    }

    Handle Record;
    Handle File;
    Numbers Change;
    std::size_t FixedLength = 0;
    std::int64_t FileSize = 0;
};

// What a search does with each record of the file it finds: false ends it.
using RecordVisitor = std::function<bool(const std::string& Path, FoundRecord& Found, Verdict Judged)>;

bool isAtRest(Handle Record)
{
    std::string first(std::strlen(kAtRest), '\0');
    return fsys::readExactly(Record, 0, &first[0], first.size()) && first == kAtRest;
}

class Search {
public:
    Search(Handle File, const Facts& FileFacts, const RecordVisitor& Visit)
        : File(File), FileFacts(FileFacts), Visit(Visit), Makers(makersOf(File))
    {
    }

    // Judges every trusted record of the file in Place, then in each of its
    // makers' own folders. False when a record could not be read.
    bool inPlace(const Place& Place)
    {
        fsys::OpenFile folder;
        if (!inFolder(Place, folder))
            return false;
        if (Stopped || Place.Makers.empty())
            return true;
        for (const std::string& path : makersFolders(Place)) {
            fsys::OpenFile own;
            if (disk().openFolder(path, own.receive()) && !inFolder(inOwnFolder(Place, path), own))
                return false;
            if (Stopped)
                break;
        }
        return true;
    }

    bool stopped() const { return Stopped; }

private:
    // The makers' folders of Place that the file lists; where it keeps no
    // list, or cannot be asked for it, every folder in the folder of makers.
    std::vector<std::string> makersFolders(const Place& Place) const
    {
        std::vector<std::string> folders;
        if (Makers.Is == MakersList::State::Listed) {
            // Reached through folders of their own, never through a link a
            // writer of the file planted in the place.
            for (const std::string& folder : listedIn(Makers, Place)) {
                fsys::OpenFile makers;
                if (disk().openFolder(fsys::folderOf(folder), makers.receive()))
                    folders.push_back(folder);
            }
            return folders;
        }
        fsys::OpenFile makers;
        std::vector<std::string> names;
        if (disk().openFolder(Place.Makers, makers.receive()) && disk().namesIn(makers.get(), names))
            for (const std::string& name : names)
                folders.push_back(Place.Makers + "/" + name);
        return folders;
    }

    // Most names are free, and an open by the path finds that out as
    // cheaply as a look; once a name is taken, the folder is opened and
    // asked who may add names to it, and every record is opened in that
    // very folder. A record is then asked only its size, which costs far
    // less than the whole of its facts on some systems. Whatever else is at
    // a record's name (a link, a FIFO, a folder, a name this user may not
    // read, a record someone else could have put there or could write, or
    // one of someone who could not have written the file) is passed over.
    bool inFolder(const Place& Place, fsys::OpenFile& Folder)
    {
        RecordFolder trust;
        std::optional<bool> known;  // asked once a record is found
        bool readable = true;
        scanRecordNames(Place, [&](const std::string& Path) {
            fsys::OpenFile record;
            Status opened = Folder.isOpen() ? disk().openNameIn(Folder.get(), fsys::nameOf(Path), Path,
                                                                fsys::Access::Read, record.receive())
                                            : disk().openName(Path, fsys::Access::Read, record.receive());
            if (!opened)
                return opened.What == fsys::Failure::Missing ? NameSeen::Free : NameSeen::Taken;
            // A record at rest is never applied, so whoever made it is not
            // asked: it holds nothing, and at most a replacement of the file
            // removes it, where this user may.
            if (isAtRest(record.get())) {
                FoundRecord found(record.get(), File);
                return visited(Path, found, Verdict::AtRest);
            }
            if (!Folder.isOpen()) {
                if (!disk().openFolder(Place.Folder, Folder.receive()))
                    return NameSeen::Stop;
                opened =
                    disk().openNameIn(Folder.get(), fsys::nameOf(Path), Path, fsys::Access::Read, record.receive());
            }
            if (!known)
                known = recordFolderOf(Folder.get(), trust);
            std::int64_t recordSize = 0;
            if (!*known || !opened || !disk().size(record.get(), recordSize) ||
                !trustedRecord(record.get(), trust, File))
                return NameSeen::Taken;
            FoundRecord found(record.get(), File);
            Verdict verdict = Verdict::Foreign;
            if (!found.judge(Place, recordSize, FileFacts, verdict)) {
                readable = false;
                return NameSeen::Stop;
            }
            return verdict == Verdict::Foreign ? NameSeen::Taken : visited(Path, found, verdict);
        });
        return readable;
    }

    NameSeen visited(const std::string& Path, FoundRecord& Found, Verdict Judged)
    {
        if (Visit(Path, Found, Judged))
            return NameSeen::Taken;
        Stopped = true;
        return NameSeen::Stop;
    }

    Handle File;
    const Facts& FileFacts;
    const RecordVisitor& Visit;
    const MakersList Makers;
    bool Stopped = false;
};

// Judges every trusted record that may be the file's, in every place one may
// lie. False when a record could not be read.
bool searchRecords(const std::string& Target, Handle File, const Facts& FileFacts, const RecordVisitor& Visit)
{
    Search search(File, FileFacts, Visit);
    for (const Place& place : placesToSearch(Target, FileFacts)) {
        if (!search.inPlace(place))
            return false;
        if (search.stopped())
            return true;
    }
    return true;
}

}  // namespace

Status takeBack(Handle File, std::int64_t OldSize, const PutOldBytes& PutOld)
{
    if (Status put = PutOld(); !put)
        return put;
    if (Status cut = disk().truncate(File, OldSize); !cut)
        return cut;
    return disk().sync(File);
}

// Under a shared lock no change is under way: a record that is not to be
// applied is of a change that ended, and goes.
Pending pending(const std::string& Target, Handle File, const Facts& FileFacts)
{
    bool toApply = false;
    const bool searched =
        searchRecords(Target, File, FileFacts, [&toApply](const std::string& Path, FoundRecord&, Verdict Found) {
            toApply = Found == Verdict::Torn;
            if (!toApply && Found != Verdict::AtRest)
                disk().remove(Path);
            return !toApply;
        });
    return !searched ? Pending::Failed : toApply ? Pending::ToApply : Pending::Nothing;
}

bool recover(const std::string& Target, Handle File, const Facts& FileFacts, bool* TookBack)
{
    bool applied = true;
    bool tookBack = false;
    const bool searched =
        searchRecords(Target, File, FileFacts, [&](const std::string& Path, FoundRecord& Found, Verdict Judged) {
            applied = Judged != Verdict::Torn || Found.apply();
            tookBack = tookBack || (Judged == Verdict::Torn && applied);
            if (applied && Judged != Verdict::AtRest)
                disk().remove(Path);  // a record stays where this user may not remove it
            return applied;
        });
    if (TookBack != nullptr)
        *TookBack = tookBack;
    return searched && applied;
}

void removeRecordsAtRest(const std::string& Target, Handle File)
{
    Facts found;
    if (!disk().facts(File, found))
        return;
    searchRecords(Target, File, found, [](const std::string& Path, FoundRecord&, Verdict Judged) {
        if (Judged == Verdict::AtRest)
            disk().remove(Path);
        return true;
    });
}

}  // namespace records

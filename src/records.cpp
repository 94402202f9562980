#include "records.h"

#include "records_trust.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace records {

namespace {

using fsys::Facts;
using fsys::Handle;
using fsys::Status;

constexpr const char* kMagic = "quillet-undo 1\r\n";
constexpr const char* kSuffix = ".undo";
constexpr std::int64_t kChunk = 1 << 16;    // a multiple of the sector, so no piece spans two chunks
constexpr std::size_t kPrintLine = 18;      // 16 hex digits and CR LF
constexpr std::size_t kCheckLine = 6 + 18;  // "check " and a print line
constexpr std::int64_t kLargest = std::int64_t{1} << 62;

fsys::FileSystem& disk() { return fsys::current(); }

// FNV-1a: enough to tell one state of a file from another; a record is
// only ever compared with the file it may belong to.
constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
std::uint64_t fingerprint(const char* Bytes, std::size_t Count, std::uint64_t Hash = kFnvBasis)
{
    for (std::size_t i = 0; i < Count; ++i) {
        Hash ^= static_cast<unsigned char>(Bytes[i]);
        Hash *= 1099511628211ull;
    }
    return Hash;
}

std::string hex16(std::uint64_t Number)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, Number);
    return text;
}

// ---- where records lie ------------------------------------------------------

// Records of a file take the numbers 0, 1, 2, ... after their prefix, each
// the first one free when it was made; names taken by anyone else are passed
// over. A search looks at the numbers in turn until Gap of them in a row are
// free (a name before a record is free again only once what was there went),
// and never past kMostNames, so that a record costs a few looks to find
// however many names were planted.
constexpr long kMostNames = 32;

struct Place {
    std::string Folder;
    std::string Prefix;
    bool VolumeCompared = false;  // a temporary folder holds the records of every volume
    long Gap = 2;
    bool HoldsNewContent = false;  // new content about to be renamed over the file
};

std::string recordPath(const Place& Place, long Number)
{
    return Place.Folder + "/" + Place.Prefix + std::to_string(Number) + kSuffix;
}

// Beside the file, for its index: every name of the file and every client
// of a shared file system sees the same index, not always the same volume.
Place besideTheFile(const std::string& Target, const Facts& File)
{
    return {fsys::folderOf(Target), ".qlt-" + hex16(File.Index) + ".", false, 2, true};
}

Place inTemporaryFolder(const std::string& Folder, const Facts& File)
{
    return {Folder, "quillet-" + hex16(File.Volume) + "-" + hex16(File.Index) + ".", true, 2};
}

std::string lowerAscii(std::string Text)
{
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return Text;
}

// The version before named records for the name the file was reached by
// (beside it) or for the path (in the system's temporary folder), and took
// the first free number: a record of it lies at the first numbers taken.
Place formerlyBeside(const std::string& Target)
{
    const std::string named = lowerAscii(fsys::nameOf(Target));
    return {fsys::folderOf(Target), ".qlt-" + hex16(fingerprint(named.data(), named.size())) + ".", false, 1};
}

Place formerlyInTemporaryFolder(const std::string& Target)
{
    const std::string named = lowerAscii(Target);
    return {disk().temporaryFolder(), "quillet-" + hex16(fingerprint(named.data(), named.size())) + ".", true, 1};
}

std::vector<Place> placesToSearch(const std::string& Target, const Facts& File)
{
    std::vector<Place> places = {besideTheFile(Target, File)};
    for (const std::string& folder : disk().lastingTemporaryFolders())
        places.push_back(inTemporaryFolder(folder, File));
    places.push_back(formerlyBeside(Target));
    places.push_back(formerlyInTemporaryFolder(Target));
    places.erase(std::remove_if(places.begin(), places.end(), [](const Place& Place) { return Place.Folder.empty(); }),
                 places.end());
    return places;
}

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

std::string nameInTurn(Handle Made, const std::string& Staging, const Place& Place)
{
    return firstFreeName(
        Made, Staging, [&](long Number) { return recordPath(Place, Number); }, kMostNames);
}

// ---- the pieces of a change -------------------------------------------------

struct Numbers {
    std::uint64_t Volume = 0;
    std::uint64_t Index = 0;
    std::int64_t Offset = 0;
    std::int64_t OldSize = 0;
    std::int64_t NewSize = 0;
    std::int64_t Pieces = 0;
};

// The end of the piece that starts at At: the next sector boundary, the old
// or the new end, whichever comes first, and never past End.
std::int64_t pieceEnd(std::int64_t At, std::int64_t End, const Numbers& Change)
{
    std::int64_t end = std::min(End, (At / kSector + 1) * kSector);
    for (const std::int64_t cut : {Change.OldSize, Change.NewSize})
        if (cut > At && cut < end)
            end = cut;
    return end;
}

// The pieces of the new bytes, each with a fingerprint in the record.
std::int64_t piecesOfNewBytes(const Numbers& Change)
{
    if (Change.NewSize <= Change.Offset)
        return 0;
    std::int64_t count = (Change.NewSize - 1) / kSector - Change.Offset / kSector + 1;
    if (Change.OldSize > Change.Offset && Change.OldSize < Change.NewSize && Change.OldSize % kSector != 0)
        ++count;
    return count;
}

// Calls Each for every piece of [From, To), a chunk at a time, with its bytes
// as Read gives them.
using PieceReader = std::function<Status(std::int64_t Offset, char* Buffer, std::size_t Count)>;
using PieceVisitor = std::function<Status(std::int64_t Start, std::int64_t End, const char* Bytes)>;
Status forEachPiece(std::int64_t From, std::int64_t To, const Numbers& Change, const PieceReader& Read,
                    const PieceVisitor& Each)
{
    std::vector<char> chunk(static_cast<std::size_t>(kChunk));
    for (std::int64_t start = From; start < To;) {
        const std::int64_t end = std::min(To, (start / kChunk + 1) * kChunk);
        if (Status read = Read(start, chunk.data(), static_cast<std::size_t>(end - start)); !read)
            return read;
        for (std::int64_t piece = start; piece < end;) {
            const std::int64_t pieceStop = pieceEnd(piece, end, Change);
            if (Status seen = Each(piece, pieceStop, chunk.data() + (piece - start)); !seen)
                return seen;
            piece = pieceStop;
        }
        start = end;
    }
    return {};
}

Status readExactly(Handle File, std::int64_t Offset, char* Buffer, std::size_t Count)
{
    std::size_t got = 0;
    const Status read = disk().readAt(File, Offset, Buffer, Count, got);
    if (read && got != Count)
        return fsys::failure("read", fsys::Failure::Other, EIO);
    return read;
}

// ---- the record's text ------------------------------------------------------

std::string fixedLines(const Numbers& Change)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "%sidentity %" PRIx64 " %" PRIx64 "\r\noffset %" PRId64 "\r\nold-size %" PRId64
                  "\r\nnew-size %" PRId64 "\r\npieces %" PRId64 "\r\n",
                  kMagic, Change.Volume, Change.Index, Change.Offset, Change.OldSize, Change.NewSize, Change.Pieces);
    return text;
}

// Everything before the old bytes: the numbers, a fingerprint of each piece
// of the new bytes, and a check of all that.
Status headerOf(const Change& What, const Numbers& Change, std::string& Header)
{
    Header = fixedLines(Change);
    const Status printed = forEachPiece(
        Change.Offset, Change.NewSize, Change,
        [&What](std::int64_t Offset, char* Buffer, std::size_t Count) { return What.New(Offset, Buffer, Count); },
        [&Header](std::int64_t Start, std::int64_t End, const char* Bytes) {
            Header += hex16(fingerprint(Bytes, static_cast<std::size_t>(End - Start))) + "\r\n";
            return Status();
        });
    Header += "check " + hex16(fingerprint(Header.data(), Header.size())) + "\r\n";
    return printed;
}

// Reads "Key number\r\n" at Text; Base 16 or 10.
bool readField(const char*& Text, const char* Key, int Base, std::uint64_t& Number)
{
    const std::size_t keyLength = std::strlen(Key);
    if (std::strncmp(Text, Key, keyLength) != 0 || Text[keyLength] != ' ')
        return false;
    const char* digits = Text + keyLength + 1;
    if (!(Base == 16 ? std::isxdigit(static_cast<unsigned char>(*digits))
                     : std::isdigit(static_cast<unsigned char>(*digits))))
        return false;
    char* end = nullptr;
    errno = 0;
    Number = std::strtoull(digits, &end, Base);
    if (errno != 0 || end[0] != '\r' || end[1] != '\n')
        return false;
    Text = end + 2;
    return true;
}

bool readSize(const char*& Text, const char* Key, std::int64_t& Number)
{
    std::uint64_t read = 0;
    if (!readField(Text, Key, 10, read) || read > static_cast<std::uint64_t>(kLargest))
        return false;
    Number = static_cast<std::int64_t>(read);
    return true;
}

bool readIdentity(const char*& Text, Numbers& Change)
{
    const char* digits = Text + 9;
    if (std::strncmp(Text, "identity ", 9) != 0 || !std::isxdigit(static_cast<unsigned char>(*digits)))
        return false;
    char* end = nullptr;
    errno = 0;
    Change.Volume = std::strtoull(digits, &end, 16);
    if (errno != 0 || end[0] != ' ' || !std::isxdigit(static_cast<unsigned char>(end[1])))
        return false;
    Change.Index = std::strtoull(end + 1, &end, 16);
    if (errno != 0 || end[0] != '\r' || end[1] != '\n')
        return false;
    Text = end + 2;
    return true;
}

// The file a record names, or false when its text names none.
bool parseIdentity(const std::string& Text, Numbers& Change)
{
    const char* at = Text.c_str() + std::strlen(kMagic);
    return Text.compare(0, std::strlen(kMagic), kMagic) == 0 && readIdentity(at, Change);
}

// The numbers of a record, or false when its text is not a record's.
bool parseFixedLines(const std::string& Text, Numbers& Change, std::size_t& Length)
{
    const char* at = Text.c_str() + std::strlen(kMagic);
    if (Text.compare(0, std::strlen(kMagic), kMagic) != 0 || !readIdentity(at, Change) ||
        !readSize(at, "offset", Change.Offset) || !readSize(at, "old-size", Change.OldSize) ||
        !readSize(at, "new-size", Change.NewSize) || !readSize(at, "pieces", Change.Pieces))
        return false;
    Length = static_cast<std::size_t>(at - Text.c_str());
    return true;
}

// ---- making a record --------------------------------------------------------

Status copyOldBytes(const Change& What, Handle Record, std::int64_t At)
{
    std::vector<char> chunk(static_cast<std::size_t>(kChunk));
    for (std::int64_t from = What.Offset; from < What.OldSize;) {
        const std::size_t count = static_cast<std::size_t>(std::min(kChunk, What.OldSize - from));
        if (Status read = readExactly(What.File, from, chunk.data(), count); !read)
            return read;
        if (Status written = disk().writeAt(Record, At + (from - What.Offset), std::string_view(chunk.data(), count));
            !written)
            return written;
        from += static_cast<std::int64_t>(count);
    }
    return {};
}

// The record made whole and synced in its place, then named; empty on failure.
std::string keepIn(const Place& Place, const Change& What, const Facts& File, const std::string& Header)
{
    Handle made = fsys::kNoHandle;
    std::string staging;
    if (Place.Folder.empty() || !disk().makeStaging(Place.Folder, made, staging))
        return std::string();
    // Readable by whoever may read the file, so that any user who may write
    // it can finish the change; written by its maker alone, since it is
    // trusted for its maker.
    const bool filled = disk().giveNewFileMode(made, static_cast<int>((File.Mode & 0644) | 0600)) &&
                        disk().writeAt(made, 0, Header) &&
                        copyOldBytes(What, made, static_cast<std::int64_t>(Header.size())) && disk().sync(made);
    // A name planted where a record would go is passed over, never in the way.
    std::string name = filled ? nameInTurn(made, staging, Place) : std::string();
    disk().close(made);
    if (!staging.empty())
        disk().remove(staging);
    if (!name.empty() && !disk().syncFolder(Place.Folder)) {
        disk().remove(name);  // a name that may not last must not stay to undo a later change
        name.clear();
    }
    return name;
}

// ---- recovering -------------------------------------------------------------

// Foreign: a record of another file, which only that file's sessions may
// judge. Stale: of this file, but of another state of it. Whole: of a change
// that was completed. Torn: of a change cut short, to be taken back.
// Leftover: no record but new content of the file whose rename never came.
enum class Verdict { Foreign, Stale, Whole, Torn, Leftover };

class FoundRecord {
public:
    FoundRecord(Handle Record, Handle File) : Record(Record), File(File) {}

    // Checks the record against the file: the file it names, its numbers
    // before anything is allocated or read from them, then its check, then
    // every piece.
    Status judge(const Place& Place, const Facts& RecordFacts, const Facts& FileFacts, Verdict& Found)
    {
        Found = Verdict::Foreign;
        std::string fixed(256, '\0');
        std::size_t got = 0;
        if (Status read = disk().readAt(Record, 0, &fixed[0], fixed.size() - 1, got); !read)
            return read;
        fixed.resize(got);
        // Records are named only once whole: what lacks their first line
        // where new content may lie is that content.
        if (Place.HoldsNewContent && fixed.compare(0, std::strlen(kMagic), kMagic) != 0) {
            Found = Verdict::Leftover;
            return {};
        }
        if (!parseIdentity(fixed, Change) || Change.Index != FileFacts.Index ||
            (Place.VolumeCompared && Change.Volume != FileFacts.Volume))
            return {};
        Found = Verdict::Stale;
        if (!parseFixedLines(fixed, Change, FixedLength) || !fits(RecordFacts.Size, FileFacts.Size))
            return {};
        FileSize = FileFacts.Size;
        bool checks = false;
        if (Status checked = checkMatches(checks); !checked || !checks)
            return checked;
        return compareWithFile(Found);
    }

    Status apply()
    {
        std::vector<char> chunk(static_cast<std::size_t>(kChunk));
        for (std::int64_t from = Change.Offset; from < Change.OldSize;) {
            const std::size_t count = static_cast<std::size_t>(std::min(kChunk, Change.OldSize - from));
            if (Status read = readExactly(Record, oldBytesAt(from), chunk.data(), count); !read)
                return read;
            if (Status written = disk().writeAt(File, from, std::string_view(chunk.data(), count)); !written)
                return written;
            from += static_cast<std::int64_t>(count);
        }
        // The old bytes went back before the file is cut, so that a failure
        // of either never leaves the file without them.
        if (Status cut = disk().truncate(File, Change.OldSize); !cut)
            return cut;
        return disk().sync(File);
    }

private:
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
            if (Status read = readExactly(Record, from, chunk.data(), count); !read)
                return read;
            hash = fingerprint(chunk.data(), count, hash);
            from += static_cast<std::int64_t>(count);
        }
        std::string check(kCheckLine, '\0');
        if (Status read = readExactly(Record, checkAt(), &check[0], check.size()); !read)
            return read;
        Matches = check == "check " + hex16(hash) + "\r\n";
        return {};
    }

    // The fingerprint of the new bytes' piece at Index.
    Status printOf(std::int64_t Index, std::uint64_t& Print)
    {
        char line[kPrintLine + 1] = {};
        if (Status read =
                readExactly(Record, printsAt() + Index * static_cast<std::int64_t>(kPrintLine), line, kPrintLine);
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
                return readExactly(File, Offset, Buffer, Count);
            },
            [&](std::int64_t Start, std::int64_t End, const char* Bytes) {
                const std::size_t count = static_cast<std::size_t>(End - Start);
                const bool complete = End == pieceEnd(Start, changedEnd, Change);
                const bool zeros = std::all_of(Bytes, Bytes + count, [](char c) { return c == '\0'; });
                bool isOld = false;
                bool isNew = false;
                if (End <= Change.OldSize) {
                    if (Status read = readExactly(Record, oldBytesAt(Start), old.data(), count); !read)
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

class OpenFile {
public:
    OpenFile() = default;
    ~OpenFile() { close(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    Status openName(const std::string& Path)
    {
        close();
        return disk().openName(Path, Handle_);
    }
    void close()
    {
        if (Handle_ != fsys::kNoHandle)
            disk().close(Handle_);
        Handle_ = fsys::kNoHandle;
    }
    Handle get() const { return Handle_; }

private:
    Handle Handle_ = fsys::kNoHandle;
};

// What a search does with each record of the file it finds: false ends it.
using RecordVisitor = std::function<bool(const std::string& Path, FoundRecord& Found, Verdict Judged)>;

// Judges every trusted record that may be the file's, in every place one may
// lie. Whatever else is at a record's name (a link, a FIFO, a folder, a name
// this user may not read, a record of someone who could not have written the
// file) is passed over. False when a record could not be read.
bool searchRecords(const std::string& Target, Handle File, const RecordVisitor& Visit)
{
    Facts fileFacts;
    if (!disk().facts(File, fileFacts))
        return false;
    for (const Place& place : placesToSearch(Target, fileFacts)) {
        for (long number = 0, free = 0; free < place.Gap && number < kMostNames; ++number) {
            const std::string path = recordPath(place, number);
            // Most names are free: a look costs less than an open.
            Facts recordFacts;
            const bool taken = disk().factsAt(path, recordFacts).What != fsys::Failure::Missing;
            free = taken ? 0 : free + 1;
            OpenFile record;
            if (!taken || !record.openName(path) || !disk().facts(record.get(), recordFacts) ||
                !madeByAWriter(record.get(), File))
                continue;
            FoundRecord found(record.get(), File);
            Verdict verdict = Verdict::Foreign;
            if (!found.judge(place, recordFacts, fileFacts, verdict))
                return false;
            if (verdict != Verdict::Foreign && !Visit(path, found, verdict))
                return true;
        }
    }
    return true;
}

}  // namespace

std::string nameFreshly(Handle Made, const std::string& Staging, const std::string& Folder, const std::string& Prefix,
                        const char* Suffix)
{
    static std::mt19937 random{std::random_device{}()};
    const unsigned start = random();
    auto candidate = [&](long Attempt) {
        char unique[24];
        std::snprintf(unique, sizeof unique, "%08x%s", start + static_cast<unsigned>(Attempt), Suffix);
        std::string path = Folder;
        return path.append("/").append(Prefix).append(unique);
    };
    return firstFreeName(Made, Staging, candidate, 100);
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

bool drop(const std::string& Record)
{
    return Record.empty() || (disk().remove(Record) && disk().syncFolder(fsys::folderOf(Record)));
}

// Under a shared lock no change is under way: a record that is not to be
// applied is of a change that ended, and goes.
Look look(const std::string& Target, Handle File)
{
    bool toApply = false;
    const bool searched = searchRecords(Target, File, [&toApply](const std::string& Path, FoundRecord&, Verdict Found) {
        toApply = Found == Verdict::Torn;
        if (!toApply)
            disk().remove(Path);
        return !toApply;
    });
    return !searched ? Look::Failed : toApply ? Look::ToApply : Look::Nothing;
}

bool recover(const std::string& Target, Handle File)
{
    bool applied = true;
    const bool searched =
        searchRecords(Target, File, [&applied](const std::string& Path, FoundRecord& Found, Verdict Judged) {
            applied = Judged != Verdict::Torn || Found.apply();
            if (applied)
                disk().remove(Path);  // a record stays where this user may not remove it
            return applied;
        });
    return searched && applied;
}

}  // namespace records

// The records' format: their places and names, the pieces of a change and
// the text of a record (records_format.h).
#include "records_format.h"

#include "textlines.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace records {

namespace {

using fsys::Facts;
using fsys::Status;

constexpr const char* kSuffix = ".undo";
// The largest number readSize accepts, 2^62. It leaves room above a parsed offset or size, so that
// pieceEnd can round up to the next sector boundary without overflowing the signed type.
constexpr std::int64_t kLargest = std::int64_t{1} << 62;

std::string lowerAscii(std::string Text)
{
    std::transform(Text.begin(), Text.end(), Text.begin(), text::lowerAscii);
    return Text;
}

// The version before named records for the name the file was reached by
// (beside it) or for the path (in the system's temporary folder), and took
// the first free number: a record of it lies at the first numbers taken.
Place formerlyBeside(const std::string& Target)
{
    const std::string named = lowerAscii(fsys::nameOf(Target));
    Place former;
    former.Folder = fsys::folderOf(Target);
    former.Prefix = ".qlt-" + hex16(fingerprint(named.data(), named.size())) + ".";
    former.Gap = 1;
    return former;
}

// Fingerprints the whole lowered path, not just the name, since files of every folder share this
// one. Makers, Registered and HoldsLeftovers keep their defaults, so a search looks at the plain
// record names alone.
Place formerlyInTemporaryFolder(const std::string& Target)
{
    const std::string named = lowerAscii(Target);
    Place former;
    former.Folder = disk().temporaryFolder();
    former.Prefix = "quillet-" + hex16(fingerprint(named.data(), named.size())) + ".";
    former.VolumeCompared = true;
    former.Gap = 1;
    return former;
}

std::string fixedLines(const Numbers& Change)
{
    // The longest text is 180 characters: 16 for the first line, 44 for the identity and 120 for
    // four decimal fields of up to 20 characters each. A field added here must still fit, as
    // snprintf would cut the text without a word.
    char text[256];
    std::snprintf(text, sizeof text,
                  "%sidentity %" PRIx64 " %" PRIx64 "\r\noffset %" PRId64 "\r\nold-size %" PRId64
                  "\r\nnew-size %" PRId64 "\r\npieces %" PRId64 "\r\n",
                  kMagic, Change.Volume, Change.Index, Change.Offset, Change.OldSize, Change.NewSize, Change.Pieces);
    return text;
}

// Reads "Key number\r\n" at Text; Base 16 or 10.
bool readField(const char*& Text, const char* Key, int Base, std::uint64_t& Number)
{
    const std::size_t keyLength = std::strlen(Key);
    if (std::strncmp(Text, Key, keyLength) != 0 || Text[keyLength] != ' ')
        return false;
    const char* digits = Text + keyLength + 1;
    // strtoull would skip blanks and take a sign, turning "-1" into 2^64-1, so the first character
    // has to be a digit already.
    if (!(Base == 16 ? std::isxdigit(static_cast<unsigned char>(*digits))
                     : std::isdigit(static_cast<unsigned char>(*digits))))
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // look like one of this number.
    errno = 0;
    Number = std::strtoull(digits, &end, Base);
    if (errno != 0 || end[0] != '\r' || end[1] != '\n')
        return false;
    // Text moves on only after the whole line matched; on failure the caller's position stays
    // where it was.
    Text = end + 2;
    return true;
}

// Refuses anything above kLargest before the cast, so the signed result is never negative. Number
// is left as it was on failure.
bool readSize(const char*& Text, const char* Key, std::int64_t& Number)
{
    std::uint64_t read = 0;
    if (!readField(Text, Key, 10, read) || read > static_cast<std::uint64_t>(kLargest))
        return false;
    Number = static_cast<std::int64_t>(read);
    return true;
}

// Takes two numbers from one line, which readField cannot, as it wants CR LF right after the
// first. Volume may already be overwritten when this returns false, so Change means nothing then.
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

// A name of one folder in another: no separator, no parent, nothing a
// line of the list could hide.
bool isOneName(const std::string& Name)
{
    return !Name.empty() && Name != "." && Name != ".." && Name.find('/') == std::string::npos &&
           Name.find('\\') == std::string::npos && Name.find('\0') == std::string::npos;
}

}  // namespace

// Passing an earlier result as Hash continues it: the fingerprint of "ab" equals that of "b"
// started from that of "a". writeHeader relies on this to check text it no longer holds. The cast
// to unsigned keeps bytes above 127 from being sign-extended, which would give other results where
// char is signed.
std::uint64_t fingerprint(const char* Bytes, std::size_t Count, std::uint64_t Hash)
{
    for (std::size_t i = 0; i < Count; ++i) {
        Hash ^= static_cast<unsigned char>(Bytes[i]);
        Hash *= 1099511628211ull;
    }
    return Hash;
}

// Padded with zeros to exactly 16 digits: kPrintLine and so headerLength count on that width.
std::string hex16(std::uint64_t Number)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, Number);
    return text;
}

// The name is fingerprinted as it stands, not lowered as in the former places, so names that
// differ only in case give different lines.
std::string atRestFor(const std::string& Target)
{
    const std::string named = fsys::nameOf(Target);
    return std::string(kAtRest) + "name " + hex16(fingerprint(named.data(), named.size())) + "\r\n";
}

std::string recordPath(const Place& Place, long Number)
{
    return Place.Folder + "/" + Place.Prefix + std::to_string(Number) + kSuffix;
}

void scanRecordNames(const Place& Place, const std::function<NameSeen(const std::string& Path)>& Look)
{
    // A taken name starts the count of free ones again. With a Gap of 2 and only 0 and 2 taken,
    // the scan looks at 0, 1, 2, 3 and 4 and ends there; a record at 5 would not be seen.
    for (long number = 0, free = 0; free < Place.Gap && number < kMostNames; ++number) {
        const NameSeen seen = Look(recordPath(Place, number));
        if (seen == NameSeen::Stop)
            return;
        free = seen == NameSeen::Free ? free + 1 : 0;
    }
}

Place besideTheFile(const std::string& Target, const Facts& File)
{
    Place beside;
    beside.Folder = fsys::folderOf(Target);
    beside.Prefix = ".qlt-" + hex16(File.Index) + ".";
    beside.HoldsLeftovers = true;
    beside.Makers = beside.Folder + "/.qlt-records";
    // A fixed word and not the folder's path, so the line in the file's list still matches when
    // the folder is reached by another path.
    beside.Registered = "beside";
    return beside;
}

Place inTemporaryFolder(const std::string& Folder, const Facts& File)
{
    Place temporary;
    temporary.Folder = Folder;
    temporary.Prefix = "quillet-" + hex16(File.Volume) + "-" + hex16(File.Index) + ".";
    temporary.VolumeCompared = true;
    temporary.HoldsLeftovers = true;
    temporary.Makers = Folder + "/quillet-records";
    // The path itself, which tells the lines of several temporary folders apart.
    temporary.Registered = Folder;
    return temporary;
}

MakersList makersOf(fsys::Handle File)
{
    MakersList list;
    const Status read = disk().attribute(File, kMakersAttribute, list.Text);
    if (read)
        list.Is = MakersList::State::Listed;
    else
        list.Is = read.What == fsys::Failure::Unsupported ? MakersList::State::Unsupported : MakersList::State::Failed;
    return list;
}

// Undoes makersLine. For a place with Folder and Registered "/t" and Makers "/t/quillet-records",
// the line "/t quillet-records/u1" gives "/t/quillet-records/u1". Lines of other places and
// malformed ones are passed over, and a last line without its line feed still counts.
std::vector<std::string> listedIn(const MakersList& List, const Place& Shared)
{
    std::vector<std::string> folders;
    if (Shared.Registered.empty())
        return folders;
    const std::string makers = fsys::nameOf(Shared.Makers);
    const std::string start = Shared.Registered + " ";
    std::size_t at = 0;
    while (at < List.Text.size()) {
        std::size_t end = List.Text.find('\n', at);
        if (end == std::string::npos)
            end = List.Text.size();
        const std::string line = List.Text.substr(at, end - at);
        at = end + 1;
        const std::size_t slash = line.find('/', start.size());
        // The order of the tests matters: compare throws when its start lies past the end of the
        // line, and a line that short has already failed one of the first two.
        if (line.compare(0, start.size(), start) != 0 || slash == std::string::npos ||
            line.compare(start.size(), makers.size(), makers) != 0)
            continue;
        const std::string outer = line.substr(start.size(), slash - start.size());
        const std::string own = line.substr(slash + 1);
        // Own is all that follows the first slash, so a deeper path such as "a/b" is refused here
        // for its separator.
        if (isOneName(outer) && isOneName(own))
            folders.push_back(Shared.Folder + "/" + line.substr(start.size()));
    }
    return folders;
}

// Own must lie below Shared.Folder, as the folder's length and one separator are cut off
// unchecked.
std::string makersLine(const Place& Shared, const std::string& Own)
{
    return Shared.Registered + " " + Own.substr(Shared.Folder.size() + 1) + "\n";
}

Place inOwnFolder(const Place& Shared, const std::string& Folder)
{
    Place own = Shared;
    own.Folder = Folder;
    // Without these, listedIn finds nothing for the result, so a maker's own folder is not taken
    // for one that holds further makers.
    own.Makers.clear();
    own.Registered.clear();
    return own;
}

std::vector<Place> placesToKeep(const std::string& Target, const Facts& File)
{
    std::vector<Place> places = {besideTheFile(Target, File)};
    for (const std::string& folder : disk().lastingTemporaryFolders())
        places.push_back(inTemporaryFolder(folder, File));
    return places;
}

std::vector<Place> placesToSearch(const std::string& Target, const Facts& File)
{
    std::vector<Place> places = placesToKeep(Target, File);
    for (const std::string& folder : disk().formerTemporaryFolders()) {
        places.push_back(inTemporaryFolder(folder, File));
        places.back().Makers.clear();
        places.back().Registered.clear();
    }
    places.push_back(formerlyBeside(Target));
    places.push_back(formerlyInTemporaryFolder(Target));
    // A place without a folder has to go, because recordPath would make a path at the root of it.
    places.erase(std::remove_if(places.begin(), places.end(), [](const Place& Place) { return Place.Folder.empty(); }),
                 places.end());
    return places;
}

// Every cut considered lies after At, so while At is below End the result is too far along to
// stall a loop. Were a sector 512 bytes, a change from 100 with old end 300 and new end 1000 would
// be cut into [100, 300), [300, 512) and [512, 1000).
std::int64_t pieceEnd(std::int64_t At, std::int64_t End, const Numbers& Change)
{
    std::int64_t end = std::min(End, (At / kSector + 1) * kSector);
    for (const std::int64_t cut : {Change.OldSize, Change.NewSize})
        if (cut > At && cut < end)
            end = cut;
    return end;
}

// Must agree with the cuts of pieceEnd, or the header's length comes out wrong. In the example
// there, sectors 0 and 1 are touched, which makes 2, and the old end inside a sector adds 1,
// giving 3. An old end on a boundary adds none, being a cut already.
std::int64_t piecesOfNewBytes(const Numbers& Change)
{
    if (Change.NewSize <= Change.Offset)
        return 0;
    std::int64_t count = (Change.NewSize - 1) / kSector - Change.Offset / kSector + 1;
    if (Change.OldSize > Change.Offset && Change.OldSize < Change.NewSize && Change.OldSize % kSector != 0)
        ++count;
    return count;
}

Status forEachPiece(std::int64_t From, std::int64_t To, const Numbers& Change, const PieceReader& Read,
                    const PieceVisitor& Each)
{
    std::vector<char> chunk(static_cast<std::size_t>(kChunk));
    for (std::int64_t start = From; start < To;) {
        // Chunks end at multiples of kChunk in the file, not at From plus kChunk, so a chunk's end
        // is also a sector boundary and adds no cut of its own.
        const std::int64_t end = std::min(To, (start / kChunk + 1) * kChunk);
        if (Status read = Read(start, chunk.data(), static_cast<std::size_t>(end - start)); !read)
            return read;
        for (std::int64_t piece = start; piece < end;) {
            const std::int64_t pieceStop = pieceEnd(piece, end, Change);
            // The bytes are good only during the call, as the next chunk is read over them.
            if (Status seen = Each(piece, pieceStop, chunk.data() + (piece - start)); !seen)
                return seen;
            piece = pieceStop;
        }
        start = end;
    }
    return {};
}

namespace {

constexpr std::size_t kHeaderPiece = std::size_t{1} << 16;

}  // namespace

// Change.Pieces must be set beforehand. Three pieces add 54 bytes to the fixed lines and the 24 of
// the check line.
std::int64_t headerLength(const Numbers& Change)
{
    return static_cast<std::int64_t>(fixedLines(Change).size() + kCheckLine) +
           Change.Pieces * static_cast<std::int64_t>(kPrintLine);
}

Status writeHeader(const Change& What, const Numbers& Change, const TextWriter& Write)
{
    std::string pending;
    pending.reserve(kHeaderPiece + kPrintLine + kCheckLine);  // at once, leaving no smaller buffers behind as it grows
    pending += fixedLines(Change);
    std::uint64_t check = kFnvBasis;  // of all that was handed on
    const auto handOn = [&]() {
        // Taken before pending is cleared, so that check runs on over the whole text however it is
        // split into writes.
        check = fingerprint(pending.data(), pending.size(), check);
        const Status written = Write(pending);
        pending.clear();
        return written;
    };
    const Status printed = forEachPiece(
        Change.Offset, Change.NewSize, Change,
        [&What](std::int64_t Offset, char* Buffer, std::size_t Count) { return What.New(Offset, Buffer, Count); },
        [&](std::int64_t Start, std::int64_t End, const char* Bytes) {
            (pending += hex16(fingerprint(Bytes, static_cast<std::size_t>(End - Start)))) += "\r\n";
            // Tested after a whole line is added, so no fingerprint is split between two writes. A
            // failed write ends the walk through forEachPiece.
            return pending.size() < kHeaderPiece ? Status() : handOn();
        });
    if (!printed)
        return printed;
    // The last piece goes with the check, in one write for most changes.
    check = fingerprint(pending.data(), pending.size(), check);
    pending += "check " + hex16(check) + "\r\n";
    return Write(pending);
}

// Needs only the first two lines, so it can still name the file of a record cut short after them,
// where parseFixedLines fails.
bool parseIdentity(const std::string& Text, Numbers& Change)
{
    const char* at = Text.c_str() + std::strlen(kMagic);
    return Text.compare(0, std::strlen(kMagic), kMagic) == 0 && readIdentity(at, Change);
}

// The fields must come in the order fixedLines writes them. Length is where the fingerprints
// begin; on failure it is not set, and Change may be partly filled.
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

}  // namespace records

// The records' own format, shared by their writer and their reader: where
// the records of a file lie and what they are named, the pieces a change is
// cut into, and the text of a record up to its old bytes:
//
//   quillet-undo 1
//   identity <volume> <index>       (hexadecimal)
//   offset <n>
//   old-size <n>
//   new-size <n>
//   pieces <n>
//   <fingerprint of each piece of the new bytes>   (16 hexadecimal digits)
//   check <fingerprint of all the lines above>
//   <the old bytes from offset to the old end>
//
// every line ending in CR LF. A record at rest has "quillet-rest 1" for its
// first line, and what follows it means nothing.
#ifndef QUILLET_RECORDS_FORMAT_H
#define QUILLET_RECORDS_FORMAT_H

#include "undo_records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace records {

inline fsys::FileSystem& disk() { return fsys::current(); }

constexpr const char* kMagic = "quillet-undo 1\r\n";
// What a record at rest begins with instead: its change was synced whole.
// Then the line "name <fingerprint of the file's name>", so that its maker
// can tell it from the records at rest of other files beside.
constexpr const char* kAtRest = "quillet-rest 1\r\n";
std::string atRestFor(const std::string& Target);
constexpr std::int64_t kChunk = 1 << 16;    // a multiple of the sector, so no piece spans two chunks
constexpr std::size_t kPrintLine = 18;      // 16 hex digits and CR LF
constexpr std::size_t kCheckLine = 6 + 18;  // "check " and a print line

// FNV-1a: enough to tell one state of a file from another; a record is
// only ever compared with the file it may belong to.
constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
std::uint64_t fingerprint(const char* Bytes, std::size_t Count, std::uint64_t Hash = kFnvBasis);
std::string hex16(std::uint64_t Number);

// ---- where records lie ------------------------------------------------------

// Records of a file take the numbers 0, 1, 2, ... after their prefix, each
// the first one free when it was made; names taken by anyone else are passed
// over. A search looks at the numbers in turn until Gap of them in a row are
// free (a name before a record is free again only once what was there went),
// and never past kMostNames, so that a record costs a few looks to find
// however many names were planted.
constexpr long kMostNames = 32;

// A record is trusted only in a folder where nobody but its maker can add
// names (records_trust.h). Where others can add names to a place, each
// maker keeps records in a folder of the maker's own inside the place's
// folder of makers, made for it, named for the maker (or, where another
// took that name, for the maker and a part drawn at random). A search finds
// them through the file's list of makers' folders below, or where the file
// keeps none by listing the folder of makers, and trusts them by their
// owners, never by their names.
struct Place {
    std::string Folder;
    std::string Prefix;
    bool VolumeCompared = false;  // a temporary folder holds the records of every volume
    long Gap = 2;
    // What lacks a record's first line here is a file this program left:
    // new content before its rename, or a record cut short.
    bool HoldsLeftovers = false;
    // The folder of makers' own folders, each a place like this one; empty
    // in the places of the versions before, which are searched alone.
    std::string Makers;
    // How the file's list of makers' folders names this place.
    std::string Registered;
};

std::string recordPath(const Place& Place, long Number);

// The one scan over the names a record of the file may have in Place, for
// its writer and its reader alike: Look is given each path in turn and says
// what it found there, until Gap names in a row are free, kMostNames were
// looked at, or Look says to stop.
enum class NameSeen { Free, Taken, Stop };
void scanRecordNames(const Place& Place, const std::function<NameSeen(const std::string& Path)>& Look);

// Where the file system keeps extended attributes, the file names the
// makers' folders that hold its records, a line each: the place ("beside",
// or the temporary folder's path) and the folder's path from the place, the
// folder of makers' folders and the maker's own. Only users who may write the
// file may change that list, and they are the only makers whose records are
// trusted: a search looks in the folders it names alone, however many names
// others put among the makers' folders, and a maker whose folder of makers
// someone else took makes one of a name of its own.
constexpr const char* kMakersAttribute = "user.quillet.makers";
struct MakersList {
    enum class State { Listed, Unsupported, Failed } Is = State::Failed;
    std::string Text;
};
MakersList makersOf(fsys::Handle File);
// The maker's own folders that the list names in Shared, as paths; only
// two names below the place, the first beginning as Shared's folder of makers.
std::vector<std::string> listedIn(const MakersList& List, const Place& Shared);
// The line that names the maker's own folder Own in Shared.
std::string makersLine(const Place& Shared, const std::string& Own);
// Beside the file, for its index: every name of the file and every client
// of a shared file system sees the same index, not always the same volume.
Place besideTheFile(const std::string& Target, const fsys::Facts& File);
Place inTemporaryFolder(const std::string& Folder, const fsys::Facts& File);
// The same place in the maker's own folder at Folder.
Place inOwnFolder(const Place& Shared, const std::string& Folder);
// Where records of the file are kept: beside it, else in the lasting
// temporary folders, in that order.
std::vector<Place> placesToKeep(const std::string& Target, const fsys::Facts& File);
// Every place a record of the file may lie, this version's and the last's.
std::vector<Place> placesToSearch(const std::string& Target, const fsys::Facts& File);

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
std::int64_t pieceEnd(std::int64_t At, std::int64_t End, const Numbers& Change);
// The pieces of the new bytes, each with a fingerprint in the record.
std::int64_t piecesOfNewBytes(const Numbers& Change);

// Calls Each for every piece of [From, To), a chunk at a time, with its bytes
// as Read gives them.
using PieceReader = std::function<fsys::Status(std::int64_t Offset, char* Buffer, std::size_t Count)>;
using PieceVisitor = std::function<fsys::Status(std::int64_t Start, std::int64_t End, const char* Bytes)>;
fsys::Status forEachPiece(std::int64_t From, std::int64_t To, const Numbers& Change, const PieceReader& Read,
                          const PieceVisitor& Each);

// ---- the record's text ------------------------------------------------------

// Everything before the old bytes: the numbers, a fingerprint of each piece
// of the new bytes, and a check of all that. Its length is known before it
// is made; it is handed to Write in order, a piece of at most 64 KiB at a
// time, so that a change of any size takes no more memory than that.
std::int64_t headerLength(const Numbers& Change);
using TextWriter = std::function<fsys::Status(std::string_view Text)>;
fsys::Status writeHeader(const Change& What, const Numbers& Change, const TextWriter& Write);
// The file a record names, or false when its text names none.
bool parseIdentity(const std::string& Text, Numbers& Change);
// The numbers of a record, or false when its text is not a record's.
bool parseFixedLines(const std::string& Text, Numbers& Change, std::size_t& Length);

}  // namespace records

#endif

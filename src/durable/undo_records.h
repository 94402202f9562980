// Undo records: what lets a change cut short on a file be taken back, and
// only on the very file and state it was made for.
//
// A change replaces the bytes of a file from Offset to its old end with new
// bytes, so that the file then ends with them: an append over the closing
// line, or a whole rewrite in place (Offset 0). Before the change touches the
// file, its record is made whole and synced: the file's identity, its
// size before and after, the old bytes it would restore, and a fingerprint of
// every piece of the new bytes (the changed range cut at each 512-byte sector
// and at the old end). Whoever locks the file next applies a record only when
// the file's size lies between the old and the new size and every piece holds
// the old bytes, the new bytes or bytes never written (zeros): a torn change
// of that very file, told apart from any other file and any later state. A
// record of that file that does not match is stale: never applied, removed
// where the user may. A record is trusted only when its maker could have
// written the file itself (records_trust.h); any other name where a record
// would go is passed over, never applied, never touched.
//
// Records lie beside the file, named for the file's index, which every name
// of the file shares and every machine sees alike; where the folder refuses
// new files, in a temporary folder that outlasts a restart, named for the
// file's volume and index. Where the system makes no file without a name, a
// record takes its name as it is made, and new content for the file takes
// one of the same names: what a killed session left there, a record cut
// short or content that lacks a record's first line, is removed by the next
// lock of the file, under the same trust.
//
// The record of an append is not removed once its change is synced but put
// to rest: its first line says that it applies to nothing, and the next
// append of the file by the same user rewrites it in place. Its name then
// lasts already, so the append syncs the record and the file and never the
// folder. A replacement that gives the path another file removes the
// records at rest of the file it replaces.
#ifndef QUILLET_UNDO_RECORDS_H
#define QUILLET_UNDO_RECORDS_H

#include "filesystem.h"

#include <cstdint>
#include <functional>
#include <string>

namespace records {

constexpr std::int64_t kSector = 512;

// Reads exactly Count bytes of the new content at Offset (counted from the
// start of the file).
using NewBytes = std::function<fsys::Status(std::int64_t Offset, char* Buffer, std::size_t Count)>;

// What a record is about: the file open as File, whose final path is Target.
struct Change {
    std::string Target;
    fsys::Handle File = fsys::kNoHandle;
    std::int64_t Offset = 0;
    std::int64_t OldSize = 0;
    std::int64_t NewSize = 0;
    NewBytes New;
};

// Gives the file Made (Staging as makeStaging named it, or empty) a name in
// Folder that nothing has, one of the staging names with Prefix, taken
// names skipped. Empty when it cannot be named.
std::string nameFreshly(fsys::Handle Made, const std::string& Staging, const std::string& Folder,
                        const std::string& Prefix);

// The names that new content of the file open as File at Target takes from
// the start where the system gives no unnamed file: names among its
// records, where the next lock of the file finds what a session left.
fsys::NameCandidates namesAmongRecords(const std::string& Target, fsys::Handle File);

// Gives Made (Staging as makeStaging named it, or empty), the new content
// of the file open as File at Target, the first free name among the file's
// records beside it, for the moment before it is renamed over the file: if
// the rename never comes, whoever locks the file next removes it as a
// record that no longer applies. Empty when it cannot be named there.
std::string nameAmongRecords(fsys::Handle Made, const std::string& Staging, const std::string& Target,
                             fsys::Handle File);

// Writes a file's old bytes back where a change had put new ones.
using PutOldBytes = std::function<fsys::Status()>;

// Takes a change of File back: PutOld puts the old bytes back, then the
// file is cut to OldSize and synced. The bytes go back before the cut, so
// that a failure of either never leaves the file without them.
fsys::Status takeBack(fsys::Handle File, std::int64_t OldSize, const PutOldBytes& PutOld);

// Makes the record of Change, synced and named, before the change is made;
// returns its path, empty when no record could be made.
std::string keep(const Change& What);

// Removes a record once its change is synced; false when it could not. The
// removal need not last: a record that comes back is judged whole.
bool drop(const std::string& Record);

// A record kept for a change, open for writing until it is put to rest.
struct Kept {
    std::string Path;
    fsys::OpenFile Record;
    bool Reusable = false;  // this user's alone, so that it can be put to rest
    std::string AtRest;     // what it begins with once at rest: the word, and the name of its file
};

// Makes the record of Change as keep() does, for a small change that recurs:
// in the place of a record at rest of the file that this user made, if
// there is one, rewritten in place and synced. False when no record could
// be made. Where a new one is made in this user's own folder, the user's
// records at rest there of the file's name that no longer name its index
// go, and so do copies a killed replacement left there that nobody holds: a
// file given a new index by a replacement leaves them to nobody else.
bool keepLasting(const Change& What, Kept& Into);

// Puts the record of a change that is synced to rest, unsynced: should the
// word not last, the next lock finds the change whole and removes the
// record. Where the word cannot be written, the record is removed; false
// when neither can be done.
bool putToRest(Kept& Record);

// Removes the records at rest of the file open as File at Target that this
// user may remove, for a replacement that is about to give the path another
// file: nothing would find them after.
void removeRecordsAtRest(const std::string& Target, fsys::Handle File);

// Under a shared lock on the file open as File at Target, whose facts the
// lock found (FileFacts): whether a record takes back a change cut short on it. The file
// is not changed; records of it that do not apply are removed, where this
// user may.
enum class Pending { Nothing, ToApply, Failed };
Pending pending(const std::string& Target, fsys::Handle File, const fsys::Facts& FileFacts);

// Under the exclusive lock, with File open for writing and its facts
// (FileFacts) found since the lock was taken: applies every record that takes back a change
// cut short on the file, and removes the records of the file that no longer
// apply, where this user may. False when a record that applies cannot be
// applied. TookBack, where given, tells whether a change was taken back.
bool recover(const std::string& Target, fsys::Handle File, const fsys::Facts& FileFacts, bool* TookBack = nullptr);

}  // namespace records

#endif

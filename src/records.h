// Undo records: what lets a change cut short on a file be taken back, and
// only on the very file and state it was made for.
//
// A change replaces the bytes of a file from Offset to its old end with new
// bytes, so that the file then ends with them: an append over the closing
// line, or a whole rewrite in place (Offset 0). Before the change touches the
// file, its record is made whole, synced and named: the file's identity, its
// size before and after, the old bytes it would restore, and a fingerprint of
// every piece of the new bytes (the changed range cut at each 512-byte sector
// and at the old end). Whoever locks the file next applies a record only when
// the file's size lies between the old and the new size and every piece holds
// the old bytes, the new bytes or bytes never written (zeros): a torn change
// of that very file, told apart from any other file and any later state. A
// record that does not match is stale: never applied, removed where the user
// may. A record is trusted when its maker could have written the file itself.
//
// Records lie beside the file, named for the file's name, so that every
// machine and both builds find them; in the temporary folder only where the
// folder refuses new files.
#ifndef QUILLET_RECORDS_H
#define QUILLET_RECORDS_H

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
// Folder that nothing has: Prefix, a random part and Suffix, taken names
// skipped. Empty when it cannot be named.
std::string nameFreshly(fsys::Handle Made, const std::string& Staging, const std::string& Folder,
                        const std::string& Prefix, const char* Suffix);

// Makes the record of Change, synced and named, before the change is made;
// returns its path, empty when no record could be made.
std::string keep(const Change& What);

// Removes a record once its change is synced, and makes the removal last;
// false when it may not have.
bool drop(const std::string& Record);

// Applies what records kept for Target say, for every record that belongs to
// the file's present state, and removes the records this user may remove.
// False when a record that belongs cannot be applied.
bool recover(const std::string& Target);

}  // namespace records

#endif

// Who may have a record applied: a record gives its maker no power over the
// file that the maker did not have. It is trusted only when its maker could
// have written the file itself, judged from what the system tells of both
// (filesystem.h), never from the record's own group or its text; and only
// when nobody else could have written the record, now or earlier: it lies in
// a folder where only its maker can add names, has no other name, and only
// its maker may write it. A file another user holds open for writing (one
// that was once his to write) can be linked to a record's name in a folder
// that user may write, however its mode and names change after.
#ifndef QUILLET_RECORDS_TRUST_H
#define QUILLET_RECORDS_TRUST_H

#include "filesystem.h"

#include <string>
#include <vector>

namespace records {

// The maker of a record, as the system tells it.
struct Maker {
    fsys::Account Who;
    bool GroupsKnown = false;  // false where the system cannot tell memberships
    std::vector<std::string> Groups;
};

// Who may write a file, as the system tells it.
struct Writers {
    fsys::Account Owner;
    std::string Group;
    bool ListKnown = false;  // false where the system has no list of this kind
    std::vector<fsys::AccessEntry> List;
};

// Whether Maker could have written the file: the maker is privileged, runs
// this program now, owns the file, or is let write it by the file's access
// list (its permission bits where it has no more), judged for the maker's
// user and every group the maker belongs to.
bool couldHaveWritten(const Maker& Maker, const Writers& File, const fsys::Account& Running);

// The same, asked of the system for the record and the file open as
// Record and File.
bool madeByAWriter(fsys::Handle Record, fsys::Handle File);

// Who besides its owner (and the privileged) may write a file, or add
// names to a folder: nobody, somebody, or unknown where the system's lists
// are not of the kind judged here.
enum class Privacy { OwnerAlone, Shared, Unknown };

// A folder where records may lie, as the system tells of it.
struct RecordFolder {
    fsys::Account Owner;
    Privacy Who = Privacy::Shared;

    // Whether a record of Maker's may be trusted here: only Maker, or the
    // privileged, can add names to the folder, so that nobody else can have
    // put a name there, now or earlier, for a file Maker once opened. Where
    // the system cannot tell who may add names, as before: by its maker.
    bool holdsRecordsOf(const fsys::Account& Maker) const;
};
// False when the system cannot tell who owns the folder open as Folder, or
// fails to tell who may add names to it.
bool recordFolderOf(fsys::Handle Folder, RecordFolder& Found);

// Whether the record open as Record, found in the folder In, may be applied
// to the file open as File: it lies where only its maker can add names, it
// has that one name, nobody but its maker may write it, and its maker could
// have written the file.
bool trustedRecord(fsys::Handle Record, const RecordFolder& In, fsys::Handle File);

}  // namespace records

#endif

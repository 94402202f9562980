// Who may have a record applied: a record gives its maker no power over the
// file that the maker did not have. It is trusted only when its maker could
// have written the file itself, judged from what the system tells of both
// (filesystem.h), never from the record's own group or its text.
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

}  // namespace records

#endif

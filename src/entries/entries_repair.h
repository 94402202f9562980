// A hand-edited entries file put back in the program's layout: a file that
// is well-formed XML holding entries, as an editor may leave it (character
// references, other indentation, LF line ends, comments), is read with an
// XML parser and written again once, as the menu would write the same
// text. A file that is not well-formed, or holds anything the layout has no
// place for, is never touched.
#ifndef QUILLET_ENTRIES_REPAIR_H
#define QUILLET_ENTRIES_REPAIR_H

#include "durable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace entries {

// False in a build without an XML parser.
bool canRepair();

struct Repair {
    enum class Outcome {
        Repaired,         // written again; Changes says what changed
        AlreadyInLayout,  // nothing to do: the program reads it as it stands
        Missing,
        CannotWrite,
        Refused,  // not well-formed, or not entries: Problem says where and why
        Failed,   // the file could not be read or written: it is as it was
    };
    Outcome What = Outcome::Failed;
    std::string Problem;
    std::vector<std::string> Changes;  // one line each, for the user
    std::int64_t Entries = 0;
};

// Under the exclusive lock, as one durable change.
Repair repair(const char* Path, const durable::WaitNotice& OnLongWait);

}  // namespace entries

#endif

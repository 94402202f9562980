// A build without an XML parser: the cross tools for Windows carry none
// that reads such files faithfully, so hand-edited files are only refused.
#include "entries_repair.h"

namespace entries {

bool canRepair() { return false; }

Repair repair(const char*, const durable::WaitNotice&)
{
    Repair none;
    none.What = Repair::Outcome::Failed;
    return none;
}

}  // namespace entries

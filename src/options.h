// The options: the entries read back (--list, --show), one entry added
// without the menu (--add), the folder's file system (--check), or what the
// program is (--help, --version).
// What goes wrong is said on standard error, in one line.
#ifndef QUILLET_OPTIONS_H
#define QUILLET_OPTIONS_H

#include "command_line.h"

// The exit status: 0 when done, 1 when it failed, 2 for a wrong usage.
int answerRequest(const Request& request);

// Said on standard error, by the menu too, when an entry was written and
// synced but the lock on its file could not be let go afterwards.
void sayLockLost(const char* path);

// Said once on standard error, by the menu too, before the first change of
// an entries file in a folder whose file system is set up in a way under
// which entries were seen to be lost.
void warnOfLossySettings(const char* path);

#endif

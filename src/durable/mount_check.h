// What the program can tell of the file system that holds a shared folder:
// whether the locks that keep sessions apart reach every machine that
// shares it, and whether its settings are ones under which entries were
// seen to be lost. A session about to change a file warns of those; the
// check of a folder reports all of it.
#ifndef QUILLET_MOUNT_CHECK_H
#define QUILLET_MOUNT_CHECK_H

#include "filesystem.h"

#include <string>
#include <vector>

namespace mounts {

enum class Reach {
    ThisMachine,      // a disk or the memory of this machine: its kernel keeps the locks
    EveryMachine,     // the server keeps them for every machine that mounts it
    ThisMachineOnly,  // each machine keeps its own: sessions on two machines meet no lock
    Unknown,          // a file system whose locks the program cannot judge
};

struct Assessment {
    fsys::Mount Mount;      // Type empty where the system keeps no mount table
    const char* Kind = "";  // "GlusterFS", "NFS", "SMB", "sshfs", "FUSE", ...
    Reach Locks = Reach::Unknown;
    // Settings to change, each said as its owner would set it: a cause of
    // lost entries where the file system is shared.
    std::vector<std::string> Changes;
    // What could not be found out, for the user to know.
    std::vector<std::string> Notes;

    bool losesEntries() const { return Locks == Reach::ThisMachineOnly || !Changes.empty(); }
};

// The file system that holds Folder, judged as far as the program can tell.
Assessment assess(const std::string& Folder);
// A file system that is not one of this machine's disks, judged by what
// the mount table says of it (and, for GlusterFS, by what its client shows
// at the mount's root).
Assessment judged(const fsys::Mount& Mount);

// The settings to change of a folder on GlusterFS whose client was seen to
// lose entries (its own stat cache on, names cached by the kernel); none
// elsewhere. Cheap on
// a disk of this machine: the mount table is read only for other folders.
std::vector<std::string> lossySettingsOf(const std::string& Folder);

}  // namespace mounts

#endif

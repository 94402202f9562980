#include "mount_check.h"

#include <algorithm>
#include <sstream>

namespace mounts {

namespace {

fsys::FileSystem& disk() { return fsys::current(); }

bool hasOption(const std::string& Options, const std::string& Wanted)
{
    std::istringstream list(Options);
    for (std::string option; std::getline(list, option, ',');)
        if (option == Wanted || option.compare(0, Wanted.size() + 1, Wanted + "=") == 0)
            return true;
    return false;
}

std::string optionValue(const std::string& Options, const std::string& Name)
{
    std::istringstream list(Options);
    for (std::string option; std::getline(list, option, ',');)
        if (option.compare(0, Name.size() + 1, Name + "=") == 0)
            return option.substr(Name.size() + 1);
    return std::string();
}

// The start of a small file the client makes up, read whole up to Limit.
bool readSmall(const std::string& Path, std::string& Text, std::size_t Limit = 1 << 16)
{
    fsys::OpenFile file;
    if (!disk().open(Path, fsys::Access::Read, file.receive()))
        return false;
    Text.assign(Limit, '\0');
    std::size_t got = 0;
    if (!disk().readAt(file.get(), 0, &Text[0], Text.size(), got))
        return false;
    Text.resize(got);
    return true;
}

// A GlusterFS client shows what it runs with in a hidden folder at the
// root of its mount, readable by every user: the command line it was
// started with, and the translators of its active graph, where its stat
// cache stands as "VOLUME-md-cache" exactly when it is on. The options the
// volume's client translator was given later (client.strict-locks,
// network.ping-timeout) show nowhere a user can read.
void judgeGlusterClient(const std::string& Root, Assessment& Found)
{
    const std::string meta = Root + (Root.empty() || Root.back() != '/' ? "/" : "") + ".meta/";
    std::string commandLine;
    std::string active;
    fsys::OpenFile graph;
    std::vector<std::string> translators;
    if (!readSmall(meta + "cmdline", commandLine) || !disk().resolve(meta + "graphs/active", active) ||
        !disk().openFolder(active, graph.receive()) || !disk().namesIn(graph.get(), translators)) {
        Found.Notes.push_back("the client's settings cannot be read (" + meta + ")");
        return;
    }
    auto stands = [&translators](const std::string& End) {
        return std::any_of(translators.begin(), translators.end(), [&End](const std::string& Name) {
            return Name.size() > End.size() && Name.compare(Name.size() - End.size(), End.size(), End) == 0;
        });
    };
    if (stands("-md-cache"))
        Found.Changes.push_back("performance.stat-prefetch off (gluster volume set)");
    if (commandLine.find("--entry-timeout=0\"") == std::string::npos &&
        commandLine.find("--entry-timeout=0 ") == std::string::npos)
        Found.Changes.push_back("entry-timeout=0 (a mount option)");
    // Its cache of small files served the old bytes of a file that the
    // Windows build rewrote in place through another client.
    if (stands("-quick-read"))
        Found.Notes.push_back("the client caches small files: where the Windows build shares the folder, set "
                              "performance.quick-read off (gluster volume set)");
}

void judgeByType(Assessment& Found)
{
    const std::string& type = Found.Mount.Type;
    const std::string& options = Found.Mount.Options;
    if (type == "fuse.glusterfs") {
        Found.Kind = "GlusterFS";
        Found.Locks = Reach::EveryMachine;
        judgeGlusterClient(Found.Mount.Point, Found);
    } else if (type == "nfs" || type == "nfs4") {
        Found.Kind = "NFS";
        const std::string localLock = optionValue(options, "local_lock");
        const bool local = hasOption(options, "nolock") || localLock == "all" || localLock == "posix";
        Found.Locks = local ? Reach::ThisMachineOnly : Reach::EveryMachine;
    } else if (type == "cifs" || type == "smb3") {
        Found.Kind = "SMB";
        Found.Locks = hasOption(options, "nobrl") ? Reach::ThisMachineOnly : Reach::EveryMachine;
    } else if (type == "fuse.sshfs") {
        Found.Kind = "sshfs";
        Found.Locks = Reach::ThisMachineOnly;
    } else if (type == "fuse" || type.compare(0, 5, "fuse.") == 0) {
        Found.Kind = "FUSE";
        Found.Locks = Reach::Unknown;
    } else {
        Found.Kind = "a file system the program does not know";
        Found.Locks = Reach::Unknown;
    }
}

bool onThisMachinesDisk(const std::string& Folder)
{
    fsys::OpenFile folder;
    return disk().openFolder(Folder, folder.receive()) && disk().locksKeptHere(folder.get());
}

}  // namespace

Assessment assess(const std::string& Folder)
{
    Assessment found;
    if (!disk().mountOf(Folder, found.Mount))
        found.Mount = fsys::Mount();
    if (onThisMachinesDisk(Folder)) {
        found.Kind = "a disk of this machine";
        found.Locks = Reach::ThisMachine;
    } else if (found.Mount.Type.empty()) {
        found.Kind = "a file system the program cannot name";
    } else {
        found = judged(found.Mount);
    }
    return found;
}

Assessment judged(const fsys::Mount& Mount)
{
    Assessment found;
    found.Mount = Mount;
    judgeByType(found);
    return found;
}

std::vector<std::string> lossySettingsOf(const std::string& Folder)
{
    fsys::Mount mount;
    if (onThisMachinesDisk(Folder) || !disk().mountOf(Folder, mount))
        return {};
    return judged(mount).Changes;
}

}  // namespace mounts

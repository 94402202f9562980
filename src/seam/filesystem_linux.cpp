// The file-system seam on Linux: unnamed staging files (O_TMPFILE) named
// through /proc/self/fd, with their plain fallback where the file system
// lacks them, the write-back of a copy started as it goes, an
// open-file-description lock on the lock byte, and the
// user database and access lists where the program is linked with the
// system's shared libraries. The access-list library (libacl) is loaded only
// when a file with a list of its own is judged, so that no session pays for
// it otherwise; where it cannot be loaded, the list is read from the file's
// attribute as the kernel keeps it.
#include "filesystem.h"

#include "signals_posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>
#ifdef QUILLET_USER_DATABASE
#include <grp.h>
#include <pwd.h>
#endif
#ifdef QUILLET_ACL
#include <acl/libacl.h>
#include <dlfcn.h>
#include <sys/acl.h>
#endif

namespace fsys {

namespace {

Failure kindOf(int Error)
{
    switch (Error) {
    case ENOENT:
        return Failure::Missing;
    case EEXIST:
        return Failure::Exists;
    case EACCES:
    case EPERM:
    case EROFS:
        return Failure::Refused;
    default:
        return Failure::Other;
    }
}

Status failed(const char* Operation) { return failure(Operation, kindOf(errno), errno); }

Status checked(bool Done, const char* Operation) { return Done ? Status() : failed(Operation); }

Status factsOf(const struct stat& Status, Facts& Found)
{
    Found.Volume = Status.st_dev;
    Found.Index = Status.st_ino;
    Found.Links = Status.st_nlink;
    Found.Size = Status.st_size;
    Found.Mode = Status.st_mode & 07777;
    return {};
}

dev_t deviceNumberOf(const struct statx& Found) { return makedev(Found.stx_dev_major, Found.stx_dev_minor); }

// The three entries that the permission bits alone stand for.
std::vector<AccessEntry> entriesOfMode(const struct stat& Status)
{
    return {{AccessEntry::Kind::Owner, std::to_string(Status.st_uid), (Status.st_mode & S_IWUSR) != 0},
            {AccessEntry::Kind::OwningGroup, std::to_string(Status.st_gid), (Status.st_mode & S_IWGRP) != 0},
            {AccessEntry::Kind::Others, "", (Status.st_mode & S_IWOTH) != 0}};
}

constexpr const char* kAccessListAttribute = "system.posix_acl_access";

// The file's access list as the kernel keeps it; empty where it has none
// beyond its bits, or where its file system keeps no such lists.
Status accessListAttribute(int Handle, std::vector<char>& List)
{
    List.clear();
    for (;;) {
        const ssize_t size = ::fgetxattr(Handle, kAccessListAttribute, nullptr, 0);
        if (size < 0 && (errno == ENODATA || errno == ENOTSUP))
            return {};
        if (size < 0)
            return failed("fgetxattr");
        List.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(Handle, kAccessListAttribute, List.data(), List.size());
        if (got >= 0) {
            List.resize(static_cast<std::size_t>(got));
            return {};
        }
        if (errno != ERANGE)  // grown meanwhile: asked again
            return failed("fgetxattr");
    }
}

std::uint32_t littleEndian(const char* Bytes, int Count)
{
    std::uint32_t number = 0;
    for (int i = Count - 1; i >= 0; --i)
        number = (number << 8) | static_cast<unsigned char>(Bytes[i]);
    return number;
}

// The kernel's form of an access list: a version (2), then entries of a
// 16-bit tag, 16-bit permissions and a 32-bit account, little-endian.
bool entriesOfAttribute(const std::vector<char>& List, const struct stat& Status, std::vector<AccessEntry>& Entries)
{
    constexpr std::size_t kHeader = 4;
    constexpr std::size_t kEntry = 8;
    if (List.size() < kHeader || (List.size() - kHeader) % kEntry != 0 || littleEndian(List.data(), 4) != 2)
        return false;
    for (std::size_t at = kHeader; at < List.size(); at += kEntry) {
        const std::uint32_t tag = littleEndian(&List[at], 2);
        const bool writes = (littleEndian(&List[at + 2], 2) & 02) != 0;
        const std::string account = std::to_string(littleEndian(&List[at + 4], 4));
        using Kind = AccessEntry::Kind;
        switch (tag) {
        case 0x01:
            Entries.push_back({Kind::Owner, std::to_string(Status.st_uid), writes});
            break;
        case 0x02:
            Entries.push_back({Kind::User, account, writes});
            break;
        case 0x04:
            Entries.push_back({Kind::OwningGroup, std::to_string(Status.st_gid), writes});
            break;
        case 0x08:
            Entries.push_back({Kind::Group, account, writes});
            break;
        case 0x10:
            Entries.push_back({Kind::Mask, "", writes});
            break;
        case 0x20:
            Entries.push_back({Kind::Others, "", writes});
            break;
        default:
            return false;
        }
    }
    return true;
}

#ifdef QUILLET_ACL
// The library's calls, found once, when first needed; all null where the
// library cannot be loaded.
struct AclLibrary {
    decltype(&::acl_get_fd) getFd = nullptr;
    decltype(&::acl_get_entry) getEntry = nullptr;
    decltype(&::acl_get_tag_type) getTagType = nullptr;
    decltype(&::acl_get_permset) getPermset = nullptr;
    decltype(&::acl_get_perm) getPerm = nullptr;
    decltype(&::acl_get_qualifier) getQualifier = nullptr;
    decltype(&::acl_free) free = nullptr;

    bool loaded() const { return getFd && getEntry && getTagType && getPermset && getPerm && getQualifier && free; }
};

template <class Call> void find(void* Library, const char* Name, Call& Found)
{
    Found = reinterpret_cast<Call>(::dlsym(Library, Name));
}

const AclLibrary& aclLibrary()
{
    static const AclLibrary library = [] {
        AclLibrary calls;
        // Loaded for the rest of the program's life.
        void* handle = ::dlopen("libacl.so.1", RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            find(handle, "acl_get_fd", calls.getFd);
            find(handle, "acl_get_entry", calls.getEntry);
            find(handle, "acl_get_tag_type", calls.getTagType);
            find(handle, "acl_get_permset", calls.getPermset);
            find(handle, "acl_get_perm", calls.getPerm);
            find(handle, "acl_get_qualifier", calls.getQualifier);
            find(handle, "acl_free", calls.free);
        }
        return calls;
    }();
    return library;
}

struct AclFree {
    void operator()(void* Object) const { aclLibrary().free(Object); }
};
using AclList = std::unique_ptr<struct __acl_ext, AclFree>;

bool entryOfList(acl_entry_t Entry, const struct stat& Status, AccessEntry& Found)
{
    acl_tag_t tag;
    acl_permset_t permissions;
    const AclLibrary& acl = aclLibrary();
    if (acl.getTagType(Entry, &tag) != 0 || acl.getPermset(Entry, &permissions) != 0)
        return false;
    Found.Writes = acl.getPerm(permissions, ACL_WRITE) == 1;
    switch (tag) {
    case ACL_USER_OBJ:
        Found.What = AccessEntry::Kind::Owner;
        Found.Name = std::to_string(Status.st_uid);
        return true;
    case ACL_GROUP_OBJ:
        Found.What = AccessEntry::Kind::OwningGroup;
        Found.Name = std::to_string(Status.st_gid);
        return true;
    case ACL_MASK:
        Found.What = AccessEntry::Kind::Mask;
        return true;
    case ACL_OTHER:
        Found.What = AccessEntry::Kind::Others;
        return true;
    case ACL_USER:
    case ACL_GROUP: {
        const std::unique_ptr<void, AclFree> qualifier(acl.getQualifier(Entry));
        if (!qualifier)
            return false;
        Found.What = tag == ACL_USER ? AccessEntry::Kind::User : AccessEntry::Kind::Group;
        Found.Name = tag == ACL_USER ? std::to_string(*static_cast<uid_t*>(qualifier.get()))
                                     : std::to_string(*static_cast<gid_t*>(qualifier.get()));
        return true;
    }
    default:
        return false;
    }
}

Status entriesByLibrary(int Handle, const struct stat& Status, std::vector<AccessEntry>& Entries)
{
    const AclLibrary& acl = aclLibrary();
    const AclList list(acl.getFd(Handle));
    if (!list)
        return failed("acl_get_fd");
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl.getEntry(list.get(), which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        AccessEntry found{AccessEntry::Kind::Others, "", false};
        if (!entryOfList(entry, Status, found))
            return failure("acl_get_entry", Failure::Other, EINVAL);
        Entries.push_back(found);
    }
    return {};
}
#endif

// The handle of what was opened, if it is a regular file; closed otherwise.
Status keptIfRegular(int Handle, fsys::Handle& Opened)
{
    struct stat status;
    if (::fstat(Handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(Handle);
        return failure("open", Failure::NotRegular, EINVAL);
    }
    Opened = Handle;
    return {};
}

bool unnamedFilesUnsupported(int Error) { return Error == EOPNOTSUPP || Error == EISDIR || Error == EINVAL; }

std::vector<std::string> attributeNames(int Handle, bool& Failed)
{
    std::vector<std::string> names;
    const ssize_t size = ::flistxattr(Handle, nullptr, 0);
    if (size < 0) {
        Failed = Failed || errno != ENOTSUP;
        return names;
    }
    std::vector<char> list(static_cast<std::size_t>(size) + 1);
    const ssize_t got = ::flistxattr(Handle, list.data(), list.size());
    if (got < 0) {
        Failed = true;
        return names;
    }
    for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(names.back().size()) + 1)
        names.emplace_back(list.data() + at);
    return names;
}

// Gives To exactly the extended attributes of From (ACLs are among them).
bool copyAttributes(int From, int To)
{
    bool failed = false;
    const std::vector<std::string> wanted = attributeNames(From, failed);
    const std::vector<std::string> present = attributeNames(To, failed);
    for (const std::string& name : present) {
        bool keep = false;
        for (const std::string& other : wanted)
            keep = keep || other == name;
        if (!keep && ::fremovexattr(To, name.c_str()) != 0)
            failed = true;
    }
    for (const std::string& name : wanted) {
        const ssize_t size = ::fgetxattr(From, name.c_str(), nullptr, 0);
        std::vector<char> value(size > 0 ? static_cast<std::size_t>(size) : 1);
        const ssize_t got = size < 0 ? -1 : ::fgetxattr(From, name.c_str(), value.data(), value.size());
        if (got < 0 || ::fsetxattr(To, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0)
            failed = true;
    }
    return !failed;
}

volatile sig_atomic_t waitedLong = 0;

void noteLongWait(int) { waitedLong = 1; }

// The open-file-description lock on the lock byte: it belongs to the open
// file, as the system's other locks on the file do not (they go with any
// close by the process), and it meets the locks other systems take on the
// same byte over a network file system.
int setLock(int Handle, std::int64_t Byte, short Type, bool Wait)
{
    struct flock range = {};
    range.l_type = Type;
    range.l_whence = SEEK_SET;
    range.l_start = Byte;
    range.l_len = 1;
    return ::fcntl(Handle, Wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
}

// Waits for the lock until an interval timer ends the wait.
Status lockWithin(int Handle, std::int64_t Byte, short Type, int Milliseconds)
{
    struct sigaction alarm = {};
    struct sigaction before = {};
    alarm.sa_handler = noteLongWait;  // no SA_RESTART: the wait is interrupted
    sigemptyset(&alarm.sa_mask);
    ::sigaction(SIGALRM, &alarm, &before);
    waitedLong = 0;
    itimerval timer = {};
    timer.it_value.tv_sec = Milliseconds / 1000;
    timer.it_value.tv_usec = static_cast<suseconds_t>(Milliseconds % 1000) * 1000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    int locked;
    while ((locked = setLock(Handle, Byte, Type, true)) != 0 && errno == EINTR && !waitedLong) {
    }
    const int error = errno;
    timer = {};
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    ::sigaction(SIGALRM, &before, nullptr);
    if (locked == 0)
        return {};
    return waitedLong ? failure("fcntl", Failure::Busy, EAGAIN) : failure("fcntl", kindOf(error), error);
}

// A field of /proc/self/mountinfo, whose spaces and the like are
// written as three octal digits after a backslash.
std::string unescapedField(const std::string& Field)
{
    std::string path;
    for (std::size_t at = 0; at < Field.size(); ++at) {
        if (Field[at] == '\\' && at + 3 < Field.size()) {
            path += static_cast<char>(std::strtol(Field.substr(at + 1, 3).c_str(), nullptr, 8));
            at += 3;
        } else {
            path += Field[at];
        }
    }
    return path;
}

// The fields of a line of /proc/self/mountinfo, split at spaces.
std::vector<std::string> fieldsOf(const char* Line)
{
    std::vector<std::string> fields(1);
    for (const char* at = Line; *at != '\0' && *at != '\n'; ++at) {
        if (*at == ' ')
            fields.emplace_back();
        else
            fields.back() += *at;
    }
    return fields;
}

// The device a mountinfo line names as "major:minor".
bool deviceOf(const std::string& Field, dev_t& Device)
{
    char* end = nullptr;
    const unsigned long major = std::strtoul(Field.c_str(), &end, 10);
    if (end == Field.c_str() || *end != ':')
        return false;
    const char* minorStart = end + 1;
    const unsigned long minor = std::strtoul(minorStart, &end, 10);
    if (end == minorStart || *end != '\0')
        return false;
    Device = makedev(major, minor);
    return true;
}

// The lines of /proc/self/mountinfo for Device, in the table's order (the
// latest mount last), each split into its fields.
std::vector<std::vector<std::string>> mountLinesOf(dev_t Device)
{
    std::vector<std::vector<std::string>> lines;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> table(std::fopen("/proc/self/mountinfo", "re"), &std::fclose);
    if (!table)
        return lines;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (::getline(&line, &capacity, table.get()) > 0) {
        std::vector<std::string> fields = fieldsOf(line);
        dev_t device = 0;
        if (fields.size() >= 5 && deviceOf(fields[2], device) && device == Device)
            lines.push_back(std::move(fields));
    }
    std::free(line);
    return lines;
}

// Whether the file at Path is also bound over another name on its own: the
// mount table of this process tells where.
bool mountedElsewhere(const std::string& Path, dev_t Device, ino_t Index)
{
    for (const std::vector<std::string>& fields : mountLinesOf(Device)) {
        const std::string point = unescapedField(fields[4]);
        struct stat mounted;
        if (point != Path && ::stat(point.c_str(), &mounted) == 0 && S_ISREG(mounted.st_mode) &&
            mounted.st_dev == Device && mounted.st_ino == Index)
            return true;
    }
    return false;
}

// The file systems whose locks the kernel keeps itself, by their magic
// numbers: those of disks and of memory. Overlays keep their own locks
// whatever lies beneath them.
constexpr unsigned long kKernelKeptFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0xF2F52010,  // f2fs
    0x2FC12FC1,  // zfs
    0xCA451A4E,  // bcachefs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0x2011BAB0,  // exfat
    0x4D44,      // vfat
    0x7366746E,  // ntfs3
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0x794C7630,  // overlay
};

// The latest mount of Device: the fields of its line before the "-" that
// ends the mount's own, and the three after it (type, source and the file
// system's options).
bool mountLineOf(dev_t Device, std::vector<std::string>& Own, std::vector<std::string>& Filesystem)
{
    std::vector<std::vector<std::string>> lines = mountLinesOf(Device);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const auto separator = std::find(line->begin() + 5, line->end(), "-");
        if (line->end() - separator < 4)
            continue;
        Filesystem.assign(separator + 1, separator + 4);
        line->erase(separator, line->end());
        Own = std::move(*line);
        return true;
    }
    return false;
}

class LinuxFileSystem final : public FileSystem {
public:
    // A file-size limit makes a write fail with EFBIG, which the callers
    // undo, rather than kill the program half way through it.
    LinuxFileSystem() { std::signal(SIGXFSZ, SIG_IGN); }

    Status open(const std::string& Path, Access Mode, Handle& Opened) override
    {
        Opened = kNoHandle;
        // O_NONBLOCK: a FIFO or a device neither blocks the open nor counts as
        // a file; it changes nothing for a regular file.
        const int flags = (Mode == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
        const int handle = ::open(Path.c_str(), flags);
        return handle < 0 ? failed("open") : keptIfRegular(handle, Opened);
    }

    Status openToRead(const std::string& Path, Handle& Opened) override
    {
        Opened = kNoHandle;
        const int handle = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        if (handle < 0)
            return failed("open");
        struct stat found = {};
        if (::fstat(handle, &found) != 0 || S_ISDIR(found.st_mode)) {
            const int code = S_ISDIR(found.st_mode) ? EISDIR : errno;
            ::close(handle);
            return failure("open", S_ISDIR(found.st_mode) ? Failure::NotRegular : kindOf(code), code);
        }
        Opened = handle;
        return {};
    }

    Status readNext(Handle File, char* Buffer, std::size_t Count, std::size_t& Got) override
    {
        for (Got = 0;;) {
            const ssize_t got = ::read(static_cast<int>(File), Buffer, Count);
            if (got >= 0) {
                Got = static_cast<std::size_t>(got);
                return {};
            }
            if (errno != EINTR)
                return failed("read");
        }
    }

    Status readAt(Handle File, std::int64_t Offset, char* Buffer, std::size_t Count, std::size_t& Got) override
    {
        Got = 0;
        while (Got < Count) {
            const ssize_t got = ::pread(static_cast<int>(File), Buffer + Got, Count - Got, Offset + Got);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return failed("pread");
            if (got == 0)
                break;
            Got += static_cast<std::size_t>(got);
        }
        return {};
    }

    Status writeAt(Handle File, std::int64_t Offset, std::string_view Bytes) override
    {
        while (!Bytes.empty()) {
            const ssize_t put = ::pwrite(static_cast<int>(File), Bytes.data(), Bytes.size(), Offset);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return put < 0 ? failed("pwrite") : failure("pwrite", Failure::Other, EIO);
            Bytes.remove_prefix(static_cast<std::size_t>(put));
            Offset += put;
        }
        return {};
    }

    Status truncate(Handle File, std::int64_t Size) override
    {
        return checked(::ftruncate(static_cast<int>(File), Size) == 0, "ftruncate");
    }

    Status sync(Handle File) override { return checked(::fsync(static_cast<int>(File)) == 0, "fsync"); }

    Status close(Handle File) override { return checked(::close(static_cast<int>(File)) == 0, "close"); }

    Status startWriteBack(Handle File, std::int64_t Offset, std::int64_t Count) override
    {
        return checked(::sync_file_range(static_cast<int>(File), Offset, Count, SYNC_FILE_RANGE_WRITE) == 0,
                       "sync_file_range");
    }

    Status facts(Handle File, Facts& Found) override
    {
        struct stat status;
        if (::fstat(static_cast<int>(File), &status) != 0)
            return failed("fstat");
        return factsOf(status, Found);
    }

    Status size(Handle File, std::int64_t& Size) override
    {
        struct stat status;
        if (::fstat(static_cast<int>(File), &status) != 0)
            return failed("fstat");
        Size = status.st_size;
        return {};
    }

    Status freshFacts(Handle File, Facts& Found) override
    {
        struct statx found = {};
        if (::statx(static_cast<int>(File), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &found) != 0)
            return failed("statx");
        struct stat status = {};
        status.st_dev = deviceNumberOf(found);
        status.st_ino = found.stx_ino;
        status.st_nlink = found.stx_nlink;
        status.st_size = static_cast<off_t>(found.stx_size);
        status.st_mode = found.stx_mode;
        return factsOf(status, Found);
    }

    Status factsAt(const std::string& Path, Facts& Found) override
    {
        struct stat status;
        if (::stat(Path.c_str(), &status) != 0)
            return failed("stat");
        return factsOf(status, Found);
    }

    Status openName(const std::string& Path, Access Mode, Handle& Opened) override
    {
        Opened = kNoHandle;
        const int access = Mode == Access::ReadWrite ? O_RDWR : O_RDONLY;
        const int handle = ::open(Path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (handle < 0)
            return errno == ELOOP ? failure("open", Failure::NotRegular, errno) : failed("open");
        return keptIfRegular(handle, Opened);
    }

    Status openNameIn(Handle Folder, const std::string& Name, const std::string&, Access Mode, Handle& Opened) override
    {
        Opened = kNoHandle;
        const int access = Mode == Access::ReadWrite ? O_RDWR : O_RDONLY;
        const int handle =
            ::openat(static_cast<int>(Folder), Name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (handle < 0)
            return errno == ELOOP ? failure("openat", Failure::NotRegular, errno) : failed("openat");
        return keptIfRegular(handle, Opened);
    }

    Status openFolder(const std::string& Path, Handle& Opened) override
    {
        Opened = kNoHandle;
        const int handle = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (handle < 0)
            return errno == ELOOP || errno == ENOTDIR ? failure("open", Failure::NotRegular, errno) : failed("open");
        Opened = handle;
        return {};
    }

    // Read straight from the folder's own handle, from its start.
    Status namesIn(Handle Folder, std::vector<std::string>& Names) override
    {
        Names.clear();
        const int folder = static_cast<int>(Folder);
        if (::lseek(folder, 0, SEEK_SET) != 0)
            return failed("lseek");
        std::vector<char> buffer(32768);
        for (;;) {
            const ssize_t got = ::getdents64(folder, buffer.data(), buffer.size());
            if (got < 0)
                return failed("getdents64");
            if (got == 0)
                return {};
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    Names.push_back(name);
                at += entry->d_reclen;
            }
        }
    }

    // Made with Mode as the user's mask leaves it, then given Mode exactly:
    // a folder made in one with a default access list inherits it, which
    // the bits then mask.
    Status makeFolder(const std::string& Path, int Mode) override
    {
        if (::mkdir(Path.c_str(), static_cast<mode_t>(Mode) & 0777) != 0)
            return failed("mkdir");
        const int handle = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool given = handle >= 0 && ::fchmod(handle, static_cast<mode_t>(Mode)) == 0;
        const int error = errno;
        if (handle >= 0)
            ::close(handle);
        if (given)
            return {};
        ::rmdir(Path.c_str());  // a folder without its bits is no use to anyone, and would stay so
        return failure("fchmod", kindOf(error), error);
    }

    Status attribute(Handle File, const std::string& Name, std::string& Value) override
    {
        Value.clear();
        std::vector<char> value(256);
        for (;;) {
            const ssize_t got = ::fgetxattr(static_cast<int>(File), Name.c_str(), value.data(), value.size());
            if (got >= 0) {
                Value.assign(value.data(), static_cast<std::size_t>(got));
                return {};
            }
            if (errno == ENODATA)
                return {};
            if (errno == ENOTSUP)
                return failure("fgetxattr", Failure::Unsupported, errno);
            if (errno != ERANGE)
                return failed("fgetxattr");
            value.resize(value.size() * 4);
        }
    }

    Status setAttribute(Handle File, const std::string& Name, const std::string& Value) override
    {
        if (::fsetxattr(static_cast<int>(File), Name.c_str(), Value.data(), Value.size(), 0) == 0)
            return {};
        return errno == ENOTSUP ? failure("fsetxattr", Failure::Unsupported, errno) : failed("fsetxattr");
    }

    Status resolve(const std::string& Path, std::string& Final) override
    {
        std::string current = Path;
        for (int hops = 0; hops < 40; ++hops) {
            struct stat status;
            if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
                Final = current;
                return {};
            }
            std::vector<char> target(4096);
            const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
                return failure("readlink", Failure::Other, length < 0 ? errno : ENAMETOOLONG);
            std::string link(target.data(), static_cast<std::size_t>(length));
            if (link[0] != '/')
                link = folderOf(current).append("/").append(link);
            current = std::move(link);
        }
        return failure("readlink", Failure::Other, ELOOP);
    }

    Status makeStaging(const std::string& Folder, const NameCandidates& Names, Handle& Made, std::string& Name) override
    {
        Name.clear();
        int handle = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (handle < 0 && unnamedFilesUnsupported(errno)) {
            errno = EEXIST;
            for (unsigned attempt = 0; handle < 0 && errno == EEXIST; ++attempt) {
                Name = Names(attempt);
                if (Name.empty())
                    break;
                handle = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            }
        }
        if (handle < 0) {
            Name.clear();
            return failed("open");
        }
        Made = handle;
        return {};
    }

    // A named file here stays in any case: whoever made it removes it, or
    // the next session that recognises its name.
    Status keepWhenClosed(Handle) override { return {}; }

    Status makeScratch(Handle& Made) override
    {
        std::string name;
        const std::string folder = temporaryFolder();
        if (const Status made = makeStaging(folder, stagingNames(folder, "quillet"), Made, name); !made || name.empty())
            return made;
        ::unlink(name.c_str());  // a file system without unnamed files: the name goes at once
        return {};
    }

    Status nameNew(Handle Staging, const std::string& Name, const std::string& Path) override
    {
        if (!Name.empty())
            return checked(::link(Name.c_str(), Path.c_str()) == 0, "link");
        const std::string self = "/proc/self/fd/" + std::to_string(Staging);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return {};
        if (errno == EEXIST)
            return failed("linkat");
        // Without /proc: naming an open file needs a privilege there.
        return checked(::linkat(static_cast<int>(Staging), "", AT_FDCWD, Path.c_str(), AT_EMPTY_PATH) == 0, "linkat");
    }

    Status replace(const std::string& From, const std::string& To) override
    {
        return checked(::rename(From.c_str(), To.c_str()) == 0, "rename");
    }

    // Open files never stand in the way of a rename here. A name that is a
    // mount point of its own (a file bound over another, as a container's
    // volume is) is never renamed over: the system says EBUSY. Nor is a file
    // bound over another name elsewhere, so that both names go on showing
    // the one file.
    Status mayRename(const std::string& Path) override
    {
        struct statx found = {};
        if (::statx(AT_FDCWD, Path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &found) != 0)
            return {};  // the rename itself will tell
        const bool mountPoint = (found.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                                (found.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
        if (mountPoint)
            return failure("statx", Failure::Refused, EBUSY);
        if (mountedElsewhere(Path, deviceNumberOf(found), found.stx_ino))
            return failure("mountinfo", Failure::Refused, EBUSY);
        return {};
    }

    Status remove(const std::string& Path) override { return checked(::unlink(Path.c_str()) == 0, "unlink"); }

    Status syncFolder(const std::string& Folder) override
    {
        const int handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (handle < 0)
            return failed("open");
        const bool synced = ::fsync(handle) == 0;
        const int error = errno;
        ::close(handle);
        return synced ? Status() : failure("fsync", kindOf(error), error);
    }

    Status carryMetadata(Handle From, Handle To) override
    {
        const int from = static_cast<int>(From);
        const int to = static_cast<int>(To);
        struct stat old;
        struct stat mine;
        if (::fstat(from, &old) != 0 || ::fstat(to, &mine) != 0)
            return failed("fstat");
        // Owner first: changing it may clear the set-id bits that the mode restores.
        if ((old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) && ::fchown(to, old.st_uid, old.st_gid) != 0)
            return failed("fchown");
        if (::fchmod(to, old.st_mode & 07777) != 0)
            return failed("fchmod");
        return copyAttributes(from, to) ? Status() : failure("fsetxattr", Failure::Refused, errno);
    }

    Status giveNewFileMode(Handle File, int Mode) override
    {
        mode_t mode = static_cast<mode_t>(Mode);
        if (Mode < 0) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        return checked(::fchmod(static_cast<int>(File), mode) == 0, "fchmod");
    }

    std::string temporaryFolder() override { return "/tmp"; }

    // /var/tmp is kept across restarts, as /tmp, often a memory file
    // system, is not, and every user may reach it: a user's own TMPDIR
    // (private to that user in many setups, or on a memory file system)
    // would hide a record from everyone else who may mend the file.
    std::vector<std::string> lastingTemporaryFolders() override { return {"/var/tmp"}; }

    // The version before kept such files in the user's TMPDIR.
    std::vector<std::string> formerTemporaryFolders() override
    {
        const char* own = std::getenv("TMPDIR");
        if (own == nullptr || own[0] != '/' || std::string(own) == "/var/tmp")
            return {};
        return {own};
    }

    Account currentUser() override
    {
        const uid_t user = ::geteuid();
        return {std::to_string(user), user == 0};
    }

    Status ownership(Handle File, Ownership& Found) override
    {
        struct stat status;
        if (::fstat(static_cast<int>(File), &status) != 0)
            return failed("fstat");
        Found.Owner = {std::to_string(status.st_uid), status.st_uid == 0};
        Found.Group = std::to_string(status.st_gid);
        return {};
    }

    Status groupsOf(const Account& User, std::vector<std::string>& Groups) override
    {
        Groups.clear();
#ifdef QUILLET_USER_DATABASE
        char* end = nullptr;
        const unsigned long number = std::strtoul(User.Name.c_str(), &end, 10);
        if (User.Name.empty() || *end != '\0')
            return failure("getpwuid_r", Failure::Missing, ENOENT);
        struct passwd entry;
        struct passwd* found = nullptr;
        std::vector<char> text(16384);
        const int error = ::getpwuid_r(static_cast<uid_t>(number), &entry, text.data(), text.size(), &found);
        if (found == nullptr)
            return failure("getpwuid_r", error == 0 ? Failure::Missing : Failure::Other, error == 0 ? ENOENT : error);
        std::vector<gid_t> groups(64);
        for (;;) {
            int count = static_cast<int>(groups.size());
            if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) >= 0) {
                groups.resize(static_cast<std::size_t>(count));
                break;
            }
            groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                          : groups.size() * 2);
        }
        for (const gid_t group : groups)
            Groups.push_back(std::to_string(group));
        return {};
#else
        (void)User;
        return failure("getgrouplist", Failure::Unsupported, ENOSYS);
#endif
    }

    // A file without a list of its own (no such attribute) is told by its
    // bits, without loading the library; one with a list is read by the
    // library, or, where the library cannot be loaded, from the attribute
    // itself. Never from the bits then: a list's mask stands in their group
    // bits.
    Status accessList(Handle File, std::vector<AccessEntry>& Entries) override
    {
        Entries.clear();
        const int handle = static_cast<int>(File);
        struct stat status;
        if (::fstat(handle, &status) != 0)
            return failed("fstat");
        std::vector<char> list;
        if (const Status read = accessListAttribute(handle, list); !read)
            return read;
        if (list.empty()) {
            Entries = entriesOfMode(status);
            return {};
        }
#ifdef QUILLET_ACL
        if (aclLibrary().loaded())
            return entriesByLibrary(handle, status, Entries);
#endif
        return entriesOfAttribute(list, status, Entries) ? Status()
                                                         : failure("system.posix_acl_access", Failure::Other, EINVAL);
    }

    Status lock(Handle File, std::int64_t Byte, LockKind Kind, int Milliseconds) override
    {
        const int handle = static_cast<int>(File);
        const short type = Kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK;
        if (setLock(handle, Byte, type, false) == 0)
            return {};
        if (errno != EAGAIN && errno != EACCES)
            return failed("fcntl");
        if (Milliseconds == 0)
            return failure("fcntl", Failure::Busy, EAGAIN);
        if (Milliseconds > 0)
            return lockWithin(handle, Byte, type, Milliseconds);
        int locked;
        while ((locked = setLock(handle, Byte, type, true)) != 0 && errno == EINTR) {
        }
        return checked(locked == 0, "fcntl");
    }

    Status unlock(Handle File, std::int64_t Byte) override
    {
        return checked(setLock(static_cast<int>(File), Byte, F_UNLCK, false) == 0, "fcntl");
    }

    bool locksKeptHere(Handle File) override
    {
        struct statfs found = {};
        if (::fstatfs(static_cast<int>(File), &found) != 0)
            return false;
        const auto magic = static_cast<unsigned long>(found.f_type);
        return std::find(std::begin(kKernelKeptFileSystems), std::end(kKernelKeptFileSystems), magic) !=
               std::end(kKernelKeptFileSystems);
    }

    Status mountOf(const std::string& Path, Mount& Found) override
    {
        struct stat held = {};
        if (::stat(Path.c_str(), &held) != 0)
            return failed("stat");
        std::vector<std::string> own;
        std::vector<std::string> filesystem;
        if (!mountLineOf(held.st_dev, own, filesystem))
            return failure("mountinfo", Failure::Missing, ENOENT);
        Found.Point = unescapedField(own[4]);
        Found.Type = filesystem[0];
        Found.Source = unescapedField(filesystem[1]);
        Found.Options = (own.size() > 5 ? own[5] + "," : std::string()) + filesystem[2];
        return {};
    }
};

}  // namespace

FileSystem& nativeFileSystem()
{
    static LinuxFileSystem system;
    return system;
}

namespace {
sigset_t maskBeforeBlocking;
}  // namespace

std::string reasonOf(const Status& Failed) { return std::strerror(Failed.Code); }

void blockInterruptions()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : signals::kInterruptions)
        sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &maskBeforeBlocking);
}

void allowInterruptions() { sigprocmask(SIG_SETMASK, &maskBeforeBlocking, nullptr); }

}  // namespace fsys

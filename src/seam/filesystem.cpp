// What the seam's users share whatever the system: the choice of the file
// system in use, the owner of an open file, whole reads and copies, and the
// parts of a path.
#include "filesystem.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace fsys {

namespace {

FileSystem* replacement = nullptr;

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

}  // namespace

FileSystem& current() { return replacement != nullptr ? *replacement : nativeFileSystem(); }

void use(FileSystem* Replacement)
{
    closeWhatWaits();
    replacement = Replacement;
}

std::string stagingName(const std::string& Folder, const std::string& Prefix, unsigned Attempt)
{
    static const unsigned run = std::random_device{}();
    char unique[24];
    std::snprintf(unique, sizeof unique, "%08x.%x", run, Attempt);
    return Folder + "/" + Prefix + unique;
}

NameCandidates stagingNames(const std::string& Folder, const std::string& Prefix)
{
    return [Folder, Prefix](unsigned Attempt) {
        return Attempt < 100 ? stagingName(Folder, Prefix, Attempt) : std::string();
    };
}

Handle& OpenFile::receive()
{
    close();
    return Held;
}

Status OpenFile::close()
{
    if (Held == kNoHandle)
        return {};
    const Status closed = current().close(Held);
    Held = kNoHandle;
    return closed;
}

Handle OpenFile::handOver()
{
    const Handle held = Held;
    Held = kNoHandle;
    return held;
}

namespace {
std::vector<Handle> waitingToClose;
}

void closeLater(OpenFile& File)
{
    if (File.isOpen())
        waitingToClose.push_back(File.handOver());
}

bool anythingWaitsToClose() { return !waitingToClose.empty(); }

void closeWhatWaits()
{
    for (const Handle handle : waitingToClose)
        current().close(handle);
    waitingToClose.clear();
}

Status readExactly(Handle File, std::int64_t Offset, char* Buffer, std::size_t Count)
{
    std::size_t got = 0;
    const Status read = current().readAt(File, Offset, Buffer, Count, got);
    return read && got != Count ? failure("read", Failure::Short, 0) : read;
}

// Measured against the system's own copy inside the kernel (copy_file_range),
// whose offsets for P never line up, which costs it twice the time: through
// a buffer P on 256 MiB took 0.87 of the time. The write-back is started
// every 4 MiB, so that the disk writes while the copy goes on and the sync
// at the end has little left (every 16 MiB: 1.25 times cp and sync; 8 MiB:
// 1.13-1.21; 4 MiB: 1.12; 2 MiB: 1.14; a 4 MiB buffer: 1.45).
Status copyRange(Handle From, std::int64_t FromOffset, Handle To, std::int64_t ToOffset, std::int64_t Count)
{
    constexpr std::int64_t kPiece = std::int64_t{1} << 20;
    constexpr std::int64_t kWriteBack = std::int64_t{1} << 22;
    std::vector<char> piece(static_cast<std::size_t>(std::min(kPiece, std::max<std::int64_t>(Count, 0))));
    std::int64_t startedUpTo = 0;  // of what is copied, the write-back of what came before is started
    for (std::int64_t done = 0; done < Count;) {
        const auto count = static_cast<std::size_t>(std::min(kPiece, Count - done));
        if (Status read = readExactly(From, FromOffset + done, piece.data(), count); !read)
            return read;
        if (Status written = current().writeAt(To, ToOffset + done, std::string_view(piece.data(), count)); !written)
            return written;
        done += static_cast<std::int64_t>(count);
        if (done - startedUpTo >= kWriteBack || done == Count) {
            current().startWriteBack(To, ToOffset + startedUpTo, done - startedUpTo);
            startedUpTo = done;
        }
    }
    return {};
}

std::string folderOf(const std::string& Path)
{
    const std::size_t slash = Path.find_last_of(kSeparators);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? Path.substr(0, 1) : Path.substr(0, slash);
}

std::string nameOf(const std::string& Path)
{
    const std::size_t slash = Path.find_last_of(kSeparators);
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

}  // namespace fsys

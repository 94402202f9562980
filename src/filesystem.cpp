// What the seam's users share whatever the system: the choice of the file
// system in use, and the parts of a path.
#include "filesystem.h"

namespace fsys {

namespace {

// Not owned: whoever passes it to use() keeps it alive while it is in place.
FileSystem* replacement = nullptr;

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

}  // namespace

FileSystem& current() { return replacement != nullptr ? *replacement : nativeFileSystem(); }

void use(FileSystem* Replacement) { replacement = Replacement; }

std::string folderOf(const std::string& Path)
{
    const std::size_t slash = Path.find_last_of(kSeparators);
    if (slash == std::string::npos)
        return ".";
    // The root keeps its slash: "/a" gives "/", while "dir/a" gives "dir".
    return slash == 0 ? Path.substr(0, 1) : Path.substr(0, slash);
}

std::string nameOf(const std::string& Path)
{
    const std::size_t slash = Path.find_last_of(kSeparators);
    // A path that ends in a separator has an empty name.
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

}  // namespace fsys

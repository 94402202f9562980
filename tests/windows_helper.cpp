// What the Windows tests need another program to do: hold files open the way
// other programs do, and read and set the attributes the system keeps.
//
//   windows_helper hold SHARING PATH...   opens each file sharing SHARING
//                                         ("read", "read-write"), says "held",
//                                         and lets go when its input ends
//   windows_helper attributes PATH        prints the attributes, in hex
//   windows_helper set-attributes PATH HEX
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring wide(const char* Text)
{
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, Text, -1, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, Text, -1, &result[0], length);
    return result;
}

int hold(const char* Sharing, int Count, char** Paths)
{
    const DWORD share = std::strcmp(Sharing, "read") == 0 ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    std::vector<HANDLE> held;
    for (int i = 0; i < Count; ++i) {
        const HANDLE file =
            ::CreateFileW(wide(Paths[i]).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::printf("cannot open %s: %lu\n", Paths[i], ::GetLastError());
            return 1;
        }
        held.push_back(file);
    }
    std::printf("held\n");
    std::fflush(stdout);
    char rest[256];
    while (std::fgets(rest, sizeof rest, stdin) != nullptr) {
    }
    for (HANDLE file : held)
        ::CloseHandle(file);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "hold") == 0)
        return hold(argv[2], argc - 3, argv + 3);
    if (argc == 3 && std::strcmp(argv[1], "attributes") == 0) {
        std::printf("%lx\n", ::GetFileAttributesW(wide(argv[2]).c_str()));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "set-attributes") == 0)
        return ::SetFileAttributesW(wide(argv[2]).c_str(), std::strtoul(argv[3], nullptr, 16)) != 0 ? 0 : 1;
    std::fprintf(stderr, "usage: windows_helper hold|attributes|set-attributes ...\n");
    return 2;
}

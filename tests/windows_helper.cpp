// What the Windows tests need another program to do: hold files open the way
// other programs do, and read and set the attributes the system keeps.
//
//   windows_helper hold SHARING PATH...   opens each file sharing SHARING
//                                         ("read", "read-write"), says "held",
//                                         and lets go when its input ends
//   windows_helper attributes PATH        prints the attributes, in hex
//   windows_helper set-attributes PATH HEX
//   windows_helper version PROGRAM        prints its file version and manifest
#include "windows_text.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using windowstext::wide;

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

int version(const char* Program)
{
    const std::wstring program = wide(Program);
    DWORD ignored = 0;
    std::vector<char> information(::GetFileVersionInfoSizeW(program.c_str(), &ignored));
    wchar_t* text = nullptr;
    UINT length = 0;
    if (information.empty() ||
        ::GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(information.size()), information.data()) == 0 ||
        ::VerQueryValueW(information.data(), L"\\StringFileInfo\\040904B0\\FileVersion",
                         reinterpret_cast<void**>(&text), &length) == 0) {
        std::printf("no version\n");
        return 1;
    }
    std::printf("version %ls\n", text);
    const HMODULE module = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    const HRSRC manifest =
        module != nullptr ? ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
    if (manifest == nullptr) {
        std::printf("no manifest\n");
        return 1;
    }
    const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, manifest)));
    std::fwrite(bytes, 1, ::SizeofResource(module, manifest), stdout);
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
    if (argc == 3 && std::strcmp(argv[1], "version") == 0)
        return version(argv[2]);
    std::fprintf(stderr, "usage: windows_helper hold|attributes|set-attributes|version ...\n");
    return 2;
}

// The program's UTF-8 and the wide strings of the Windows calls, one into the
// other; shared by the Windows files of the seam and the console.
#ifndef QUILLET_WINDOWS_TEXT_H
#define QUILLET_WINDOWS_TEXT_H

#include <windows.h>

#include <string>
#include <string_view>

namespace windowstext {

inline std::wstring wide(std::string_view Utf8)
{
    if (Utf8.empty())
        return std::wstring();
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), &result[0], length);
    return result;
}

inline std::string narrow(std::wstring_view Wide)
{
    if (Wide.empty())
        return std::string();
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), &result[0], length, nullptr, nullptr);
    return result;
}

}  // namespace windowstext

#endif

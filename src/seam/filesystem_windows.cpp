// The file-system seam on Windows: paths are UTF-8 turned into the system's
// wide strings, files are the system's handles, shared for reading, writing
// and removal, and a replacement is one replacing rename, after the old
// file's attributes and security were given to the new one. The session lock
// is a byte-range lock on the file's lock byte. Owners are the security
// identifiers the system gives; access lists are told as the accounts they
// let write, and groups are not of the kind the rules above the seam judge.
#include "filesystem.h"
#include "windows_text.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <memory>
#include <string>

namespace fsys {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kLargestPiece = 1u << 30;

using windowstext::narrow;
using windowstext::wide;

Failure kindOf(DWORD Error)
{
    switch (Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Failure::Missing;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Failure::Exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
        return Failure::Refused;
    case ERROR_NOT_SUPPORTED:
        return Failure::Unsupported;
    default:
        return Failure::Other;
    }
}

Status failed(const char* Operation)
{
    const DWORD error = ::GetLastError();
    return failure(Operation, kindOf(error), static_cast<int>(error));
}

Status checked(bool Done, const char* Operation) { return Done ? Status() : failed(Operation); }

HANDLE handleOf(Handle File) { return reinterpret_cast<HANDLE>(File); }

OVERLAPPED at(std::int64_t Offset)
{
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(Offset) & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(Offset) >> 32);
    return position;
}

Status factsOf(HANDLE File, Facts& Found)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (::GetFileInformationByHandle(File, &information) == 0)
        return failed("GetFileInformationByHandle");
    Found.Volume = information.dwVolumeSerialNumber;
    Found.Index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    Found.Links = information.nNumberOfLinks;
    Found.Size = static_cast<std::int64_t>((static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
                                           information.nFileSizeLow);
    return {};
}

// The file's attributes alone, or INVALID_FILE_ATTRIBUTES: asked of the
// file, where the whole of its information asks its volume too, which costs
// a thousand times as much under wine.
DWORD attributesOf(HANDLE File)
{
    FILE_BASIC_INFO basic = {};
    if (::GetFileInformationByHandleEx(File, FileBasicInfo, &basic, sizeof basic) == 0)
        return INVALID_FILE_ATTRIBUTES;
    return basic.FileAttributes;
}

struct LocalFreeing {
    void operator()(void* Memory) const { ::LocalFree(Memory); }
};

// The account a security identifier names: an administrator or the system
// itself, or one user. Anything else, a group, the anonymous identifier
// that stands for another user under wine, one the system cannot look up,
// is no account.
Account accountOf(PSID Sid)
{
    if (Sid == nullptr || ::IsValidSid(Sid) == 0)
        return {};
    const bool privileged =
        ::IsWellKnownSid(Sid, WinLocalSystemSid) != 0 || ::IsWellKnownSid(Sid, WinBuiltinAdministratorsSid) != 0;
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    const bool oneUser = ::IsWellKnownSid(Sid, WinAnonymousSid) == 0 &&
                         ::LookupAccountSidW(nullptr, Sid, name, &nameLength, domain, &domainLength, &use) != 0 &&
                         use == SidTypeUser;
    LPWSTR text = nullptr;
    if ((!privileged && !oneUser) || ::ConvertSidToStringSidW(Sid, &text) == 0)
        return {};
    const std::unique_ptr<wchar_t, LocalFreeing> owned(text);
    return {narrow(text), privileged};
}

// A security identifier as text, whatever it stands for.
std::string sidText(PSID Sid)
{
    LPWSTR text = nullptr;
    if (::ConvertSidToStringSidW(Sid, &text) == 0)
        return std::string();
    const std::unique_ptr<wchar_t, LocalFreeing> owned(text);
    return narrow(text);
}

// A path as the system takes it. Past the classic limit of 260 characters,
// the full path in its long form, which knows no "." parts nor "/".
std::wstring systemPath(const std::string& Path)
{
    const std::wstring path = wide(Path);
    if (path.size() < MAX_PATH - 12 || path.compare(0, 4, L"\\\\?\\") == 0)
        return path;
    std::vector<wchar_t> full(32768);
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return path;
    const std::wstring absolute(full.data(), length);
    if (absolute.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + absolute.substr(2);
    return L"\\\\?\\" + absolute;
}

// Marks an open file to be deleted when its last handle closes, or takes
// the mark away.
bool goesWhenClosed(HANDLE File, bool Goes)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = Goes ? TRUE : FALSE;
    return ::SetFileInformationByHandle(File, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Opens what is at Path only to look at it, a folder too.
HANDLE lookAt(const std::string& Path)
{
    return ::CreateFileW(systemPath(Path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
}

class WindowsFileSystem final : public FileSystem {
public:
    Status open(const std::string& Path, Access Mode, Handle& Opened) override
    {
        Opened = kNoHandle;
        // An empty name cannot be a file; it reads as one that does not exist.
        if (Path.empty())
            return failure("CreateFileW", Failure::Missing, ERROR_FILE_NOT_FOUND);
        const DWORD access = GENERIC_READ | (Mode == Access::ReadWrite ? GENERIC_WRITE : 0);
        const HANDLE file = ::CreateFileW(systemPath(Path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return failed("CreateFileW");
        if (::GetFileType(file) != FILE_TYPE_DISK) {
            ::CloseHandle(file);
            return failure("CreateFileW", Failure::NotRegular, ERROR_INVALID_FUNCTION);
        }
        // An administrator, or root under wine, may open a read-only file for
        // writing; the attribute still says it is not to be written.
        const DWORD attributes = Mode == Access::ReadWrite ? attributesOf(file) : INVALID_FILE_ATTRIBUTES;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            ::CloseHandle(file);
            return failure("CreateFileW", Failure::Refused, ERROR_ACCESS_DENIED);
        }
        Opened = reinterpret_cast<Handle>(file);
        return {};
    }

    Status openToRead(const std::string& Path, Handle& Opened) override
    {
        Opened = kNoHandle;
        if (Path.empty())
            return failure("CreateFileW", Failure::Missing, ERROR_FILE_NOT_FOUND);
        const HANDLE file = ::CreateFileW(systemPath(Path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return failed("CreateFileW");
        Opened = reinterpret_cast<Handle>(file);
        return {};
    }

    // A pipe whose writer has gone ends as a file does.
    Status readNext(Handle File, char* Buffer, std::size_t Count, std::size_t& Got) override
    {
        Got = 0;
        const DWORD piece = Count > kLargestPiece ? kLargestPiece : static_cast<DWORD>(Count);
        DWORD read = 0;
        if (::ReadFile(handleOf(File), Buffer, piece, &read, nullptr) == 0)
            return ::GetLastError() == ERROR_BROKEN_PIPE ? Status() : failed("ReadFile");
        Got = read;
        return {};
    }

    Status readAt(Handle File, std::int64_t Offset, char* Buffer, std::size_t Count, std::size_t& Got) override
    {
        Got = 0;
        while (Got < Count) {
            OVERLAPPED position = at(Offset + static_cast<std::int64_t>(Got));
            const DWORD piece = Count - Got > kLargestPiece ? kLargestPiece : static_cast<DWORD>(Count - Got);
            DWORD read = 0;
            if (::ReadFile(handleOf(File), Buffer + Got, piece, &read, &position) == 0) {
                if (::GetLastError() == ERROR_HANDLE_EOF)
                    break;
                return failed("ReadFile");
            }
            if (read == 0)
                break;
            Got += read;
        }
        return {};
    }

    Status writeAt(Handle File, std::int64_t Offset, std::string_view Bytes) override
    {
        while (!Bytes.empty()) {
            OVERLAPPED position = at(Offset);
            const DWORD piece = Bytes.size() > kLargestPiece ? kLargestPiece : static_cast<DWORD>(Bytes.size());
            DWORD written = 0;
            if (::WriteFile(handleOf(File), Bytes.data(), piece, &written, &position) == 0)
                return failed("WriteFile");
            if (written == 0)
                return failure("WriteFile", Failure::Other, ERROR_WRITE_FAULT);
            Bytes.remove_prefix(written);
            Offset += written;
        }
        return {};
    }

    Status truncate(Handle File, std::int64_t Size) override
    {
        FILE_END_OF_FILE_INFO end = {};
        end.EndOfFile.QuadPart = Size;
        return checked(::SetFileInformationByHandle(handleOf(File), FileEndOfFileInfo, &end, sizeof end) != 0,
                       "SetFileInformationByHandle");
    }

    Status sync(Handle File) override { return checked(::FlushFileBuffers(handleOf(File)) != 0, "FlushFileBuffers"); }

    Status close(Handle File) override { return checked(::CloseHandle(handleOf(File)) != 0, "CloseHandle"); }

    // The system writes back on its own.
    Status startWriteBack(Handle, std::int64_t, std::int64_t) override { return {}; }

    Status facts(Handle File, Facts& Found) override { return factsOf(handleOf(File), Found); }

    Status size(Handle File, std::int64_t& Size) override
    {
        FILE_STANDARD_INFO standard = {};
        if (::GetFileInformationByHandleEx(handleOf(File), FileStandardInfo, &standard, sizeof standard) == 0)
            return failed("GetFileInformationByHandleEx");
        Size = standard.EndOfFile.QuadPart;
        return {};
    }
    // The system asks the server whenever it does not hold the file's lease.
    Status freshFacts(Handle File, Facts& Found) override { return factsOf(handleOf(File), Found); }

    Status factsAt(const std::string& Path, Facts& Found) override
    {
        if (Path.empty())
            return failure("CreateFileW", Failure::Missing, ERROR_FILE_NOT_FOUND);
        const HANDLE file = lookAt(Path);
        if (file == INVALID_HANDLE_VALUE)
            return failed("CreateFileW");
        const Status known = factsOf(file, Found);
        ::CloseHandle(file);
        return known;
    }

    Status openName(const std::string& Path, Access Mode, Handle& Opened) override
    {
        Opened = kNoHandle;
        if (Path.empty())
            return failure("CreateFileW", Failure::Missing, ERROR_FILE_NOT_FOUND);
        const DWORD access = Mode == Access::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        const HANDLE file = ::CreateFileW(systemPath(Path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return failed("CreateFileW");
        const DWORD notAFile = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
        if (::GetFileType(file) != FILE_TYPE_DISK || (attributesOf(file) & notAFile) != 0) {
            ::CloseHandle(file);
            return failure("CreateFileW", Failure::NotRegular, ERROR_INVALID_FUNCTION);
        }
        Opened = reinterpret_cast<Handle>(file);
        return {};
    }

    // Files are opened by path here.
    Status openNameIn(Handle, const std::string&, const std::string& Path, Access Mode, Handle& Opened) override
    {
        return openName(Path, Mode, Opened);
    }

    Status openFolder(const std::string& Path, Handle& Opened) override
    {
        Opened = kNoHandle;
        const HANDLE folder =
            ::CreateFileW(systemPath(Path).c_str(), FILE_LIST_DIRECTORY | READ_CONTROL, kShareAll, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (folder == INVALID_HANDLE_VALUE)
            return failed("CreateFileW");
        const DWORD attributes = attributesOf(folder);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            ::CloseHandle(folder);
            return failure("CreateFileW", Failure::NotRegular, ERROR_DIRECTORY);
        }
        Opened = reinterpret_cast<Handle>(folder);
        return {};
    }

    // Listed by the folder's own path, as the system gives it for the handle.
    Status namesIn(Handle Folder, std::vector<std::string>& Names) override
    {
        Names.clear();
        std::vector<wchar_t> path(32768);
        const DWORD length = ::GetFinalPathNameByHandleW(handleOf(Folder), path.data(), static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0 || length >= path.size())
            return failed("GetFinalPathNameByHandleW");
        const std::wstring pattern = std::wstring(path.data(), length) + L"\\*";
        WIN32_FIND_DATAW found;
        const HANDLE listing = ::FindFirstFileW(pattern.c_str(), &found);
        if (listing == INVALID_HANDLE_VALUE)
            return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Status() : failed("FindFirstFileW");
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                Names.push_back(narrow(name));
        } while (::FindNextFileW(listing, &found) != 0);
        const DWORD error = ::GetLastError();
        ::FindClose(listing);
        return error == ERROR_NO_MORE_FILES ? Status()
                                            : failure("FindNextFileW", kindOf(error), static_cast<int>(error));
    }

    // A new folder takes the security its parent gives it.
    Status makeFolder(const std::string& Path, int) override
    {
        return checked(::CreateDirectoryW(systemPath(Path).c_str(), nullptr) != 0, "CreateDirectoryW");
    }

    // The volume's streams are not of the kind the rules above ask for.
    Status attribute(Handle, const std::string&, std::string& Value) override
    {
        Value.clear();
        return failure("attribute", Failure::Unsupported, ERROR_NOT_SUPPORTED);
    }

    Status setAttribute(Handle, const std::string&, const std::string&) override
    {
        return failure("attribute", Failure::Unsupported, ERROR_NOT_SUPPORTED);
    }

    // A path where nothing is yet stays as it is.
    Status resolve(const std::string& Path, std::string& Final) override
    {
        Final = Path;
        if (Path.empty())
            return {};
        const HANDLE file = lookAt(Path);
        if (file == INVALID_HANDLE_VALUE)
            return {};
        std::vector<wchar_t> final(32768);
        const DWORD length = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        ::CloseHandle(file);
        if (length == 0 || length >= final.size())
            return {};
        // The system answers in its long form; the ordinary form lets "/" and
        // relative parts work as everywhere else.
        std::string resolved = narrow(std::wstring_view(final.data(), length));
        if (resolved.compare(0, 8, "\\\\?\\UNC\\") == 0)
            Final = "\\" + resolved.substr(7);
        else if (resolved.compare(0, 4, "\\\\?\\") == 0)
            Final = resolved.substr(4);
        else
            Final = resolved;
        return {};
    }

    // Made exclusively, and marked to go with its last handle, so that a
    // session that is killed leaves nothing: the system deletes it then.
    Status makeStaging(const std::string&, const NameCandidates& Names, Handle& Made, std::string& Name) override
    {
        for (unsigned attempt = 0; !(Name = Names(attempt)).empty(); ++attempt) {
            // WRITE_DAC: the old file's security is given to it before the rename.
            const HANDLE file =
                ::CreateFileW(systemPath(Name).c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC | DELETE, kShareAll,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                goesWhenClosed(file, true);  // where the volume cannot, the name is one the next session knows
                Made = reinterpret_cast<Handle>(file);
                return {};
            }
            if (::GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        const Status made = failed("CreateFileW");
        Name.clear();
        return made;
    }

    Status keepWhenClosed(Handle Staging) override
    {
        return checked(goesWhenClosed(reinterpret_cast<HANDLE>(Staging), false), "SetFileInformationByHandle");
    }

    Status makeScratch(Handle& Made) override
    {
        const std::string folder = temporaryFolder();
        static unsigned counter = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = stagingName(folder, "quillet", counter++);
            const HANDLE file =
                ::CreateFileW(systemPath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                Made = reinterpret_cast<Handle>(file);
                return {};
            }
            if (::GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        return failed("CreateFileW");
    }

    // Without MOVEFILE_REPLACE_EXISTING the move never takes a name in use.
    // A file marked to go with its handle cannot be moved: the mark goes
    // first, and comes back if the move fails.
    Status nameNew(Handle Staging, const std::string& Name, const std::string& Path) override
    {
        if (const Status kept = keepWhenClosed(Staging); !kept)
            return kept;
        const Status moved =
            checked(::MoveFileExW(systemPath(Name).c_str(), systemPath(Path).c_str(), MOVEFILE_WRITE_THROUGH) != 0,
                    "MoveFileExW");
        if (!moved)
            goesWhenClosed(reinterpret_cast<HANDLE>(Staging), true);
        return moved;
    }

    // One replacing rename, so that the name never goes missing (ReplaceFileW
    // moves the old file aside first). What the old file had, the new one was
    // given by carryMetadata.
    Status replace(const std::string& From, const std::string& To) override
    {
        return checked(::MoveFileExW(systemPath(From).c_str(), systemPath(To).c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0,
                       "MoveFileExW");
    }

    // A rename replaces no file that any handle holds open, whatever it
    // shares: an open for deletion that shares nothing fails exactly then.
    Status mayRename(const std::string& Path) override
    {
        const HANDLE file = ::CreateFileW(systemPath(Path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return failed("CreateFileW");
        ::CloseHandle(file);
        return {};
    }

    Status remove(const std::string& Path) override
    {
        return checked(::DeleteFileW(systemPath(Path).c_str()) != 0, "DeleteFileW");
    }

    // A move with MOVEFILE_WRITE_THROUGH lasts once it returns; a folder is
    // not opened for flushing here.
    Status syncFolder(const std::string&) override { return {}; }

    // The attributes (hidden, system, archive...) and the access control list,
    // so that the new file is never more readable than the old one; under
    // wine the list stands for the file's mode. Refused when either cannot be
    // given, and the old file is then rewritten in place instead.
    Status carryMetadata(Handle From, Handle To) override
    {
        FILE_BASIC_INFO basic = {};
        if (::GetFileInformationByHandleEx(handleOf(From), FileBasicInfo, &basic, sizeof basic) == 0)
            return failed("GetFileInformationByHandleEx");
        FILE_BASIC_INFO attributes = {};  // zero times are left as they are
        attributes.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (attributes.FileAttributes == 0)
            attributes.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (::SetFileInformationByHandle(handleOf(To), FileBasicInfo, &attributes, sizeof attributes) == 0)
            return failed("SetFileInformationByHandle");
        PACL access = nullptr;
        PSECURITY_DESCRIPTOR security = nullptr;
        DWORD error = ::GetSecurityInfo(handleOf(From), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        &access, nullptr, &security);
        if (error == ERROR_SUCCESS) {
            error = ::SetSecurityInfo(handleOf(To), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, access,
                                      nullptr);
            ::LocalFree(security);
        }
        return error == ERROR_SUCCESS ? Status()
                                      : failure("SetSecurityInfo", Failure::Refused, static_cast<int>(error));
    }

    Status giveNewFileMode(Handle, int) override { return {}; }

    std::string temporaryFolder() override
    {
        wchar_t folder[MAX_PATH + 1];
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
        if (length == 0 || length > MAX_PATH)
            return std::string();
        std::wstring path(folder, length);
        while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
            path.pop_back();
        return narrow(path);
    }

    // The user's temporary folder is the user's own and outlasts a restart.
    std::vector<std::string> lastingTemporaryFolders() override
    {
        std::string folder = temporaryFolder();
        return folder.empty() ? std::vector<std::string>() : std::vector<std::string>{folder};
    }

    std::vector<std::string> formerTemporaryFolders() override { return {}; }

    Account currentUser() override
    {
        HANDLE token = nullptr;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0)
            return {};
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<char> user(size == 0 ? 1 : size);
        const bool known = ::GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0;
        ::CloseHandle(token);
        return known ? accountOf(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) : Account();
    }

    Status ownership(Handle File, Ownership& Found) override
    {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR security = nullptr;
        const DWORD error = ::GetSecurityInfo(handleOf(File), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                              nullptr, nullptr, nullptr, &security);
        if (error != ERROR_SUCCESS)
            return failure("GetSecurityInfo", kindOf(error), static_cast<int>(error));
        const std::unique_ptr<void, LocalFreeing> owned(security);
        Found.Owner = accountOf(owner);
        Found.Group.clear();
        return {};
    }

    Status groupsOf(const Account&, std::vector<std::string>& Groups) override
    {
        Groups.clear();
        return failure("groups", Failure::Unsupported, ERROR_NOT_SUPPORTED);
    }

    // The owner's entry and an entry of each other account that an entry
    // allowing access names, writing if it lets that account change the
    // file or add or remove names in the folder. Entries that apply only to
    // what a folder holds are left out, and so are the system and the
    // administrators, who may do anything in any case; entries that deny
    // are left out too, which can only make more accounts writers. No list
    // at all lets everyone do anything.
    Status accessList(Handle File, std::vector<AccessEntry>& Entries) override
    {
        Entries.clear();
        PSID owner = nullptr;
        PACL list = nullptr;
        PSECURITY_DESCRIPTOR security = nullptr;
        const DWORD error =
            ::GetSecurityInfo(handleOf(File), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &list, nullptr, &security);
        if (error != ERROR_SUCCESS)
            return failure("GetSecurityInfo", kindOf(error), static_cast<int>(error));
        const std::unique_ptr<void, LocalFreeing> owned(security);
        if (list == nullptr) {
            Entries.push_back({AccessEntry::Kind::Others, "", true});
            return {};
        }
        constexpr DWORD kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER |
                                   GENERIC_WRITE | GENERIC_ALL;
        for (DWORD index = 0; index < list->AceCount; ++index) {
            void* entry = nullptr;
            if (::GetAce(list, index, &entry) == 0)
                return failed("GetAce");
            const auto* header = static_cast<const ACE_HEADER*>(entry);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
                continue;
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            PSID account = const_cast<DWORD*>(&allowed->SidStart);
            if (::IsWellKnownSid(account, WinLocalSystemSid) != 0 ||
                ::IsWellKnownSid(account, WinBuiltinAdministratorsSid) != 0)
                continue;
            const bool writes = (allowed->Mask & kWriting) != 0;
            const bool isOwner = owner != nullptr && ::EqualSid(account, owner) != 0;
            Entries.push_back({isOwner ? AccessEntry::Kind::Owner : AccessEntry::Kind::User, sidText(account), writes});
        }
        return {};
    }

    // LockFileEx on the lock byte: the system's locks on a range are
    // mandatory, but no read or write ever reaches that byte. The wait for
    // a while is a series of tries; the wait as long as it takes is the
    // system's own. There is no queue: wine keeps the descriptor of every
    // handle closed on a file for as long as any lock on it is held, and a
    // queue's waiter holds one all the time the lock is taken, so that under
    // contention the descriptors pile up until no program can open a file.
    Status lock(Handle File, std::int64_t Byte, LockKind Kind, int Milliseconds) override
    {
        if (Byte != kLockByte)
            return failure("LockFileEx", Failure::Unsupported, ERROR_NOT_SUPPORTED);
        const DWORD kind = Kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
        const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(Milliseconds < 0 ? 0 : Milliseconds);
        for (;;) {
            OVERLAPPED range = at(Byte);
            const DWORD wait = Milliseconds < 0 ? 0 : LOCKFILE_FAIL_IMMEDIATELY;
            if (::LockFileEx(handleOf(File), kind | wait, 0, 1, 0, &range) != 0)
                return {};
            const DWORD error = ::GetLastError();
            if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
                return failure("LockFileEx", kindOf(error), static_cast<int>(error));
            if (Milliseconds >= 0 && ::GetTickCount64() >= until)
                return failure("LockFileEx", Failure::Busy, static_cast<int>(error));
            ::Sleep(10);
        }
    }

    Status unlock(Handle File, std::int64_t Byte) override
    {
        if (Byte != kLockByte)
            return failure("UnlockFileEx", Failure::Unsupported, ERROR_NOT_SUPPORTED);
        OVERLAPPED range = at(Byte);
        return checked(::UnlockFileEx(handleOf(File), 0, 1, 0, &range) != 0, "UnlockFileEx");
    }

    // A wait that blocks inside the system is ended by no console event, on
    // a disk of this machine or a share: waits here are attempts.
    bool locksKeptHere(Handle) override { return false; }

    Status mountOf(const std::string&, Mount&) override
    {
        return failure("mountOf", Failure::Unsupported, ERROR_NOT_SUPPORTED);
    }
};

}  // namespace

FileSystem& nativeFileSystem()
{
    static WindowsFileSystem system;
    return system;
}

std::string reasonOf(const Status& Failed)
{
    wchar_t* words = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(Failed.Code), 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::string reason =
        length == 0 ? "error " + std::to_string(Failed.Code) : windowstext::narrow(std::wstring_view(words, length));
    if (words != nullptr)
        ::LocalFree(words);
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

void blockInterruptions() { ::SetConsoleCtrlHandler(nullptr, TRUE); }

void allowInterruptions() { ::SetConsoleCtrlHandler(nullptr, FALSE); }

}  // namespace fsys

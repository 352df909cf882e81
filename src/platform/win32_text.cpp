// UTF-8 <-> UTF-16, long paths, errors and the directory registry of the
// Win32 implementation.
#include "platform/win32_text.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace win32 {

// Converts in two passes: a call without a buffer counts the UTF-16 units, then a second call
// fills a string of exactly that size. Empty input returns early because the API treats a zero
// length as an error. With flags 0, malformed UTF-8 is replaced rather than refused.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The length is explicit, so no terminator is needed or counted. An unpaired surrogate becomes
// U+FFFD, so such a name does not convert back to the original.
std::string narrow(const wchar_t* utf16, size_t length) {
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

namespace {

// The sizing call counts the terminating null and the filling call does not: "C:\a" gives need 5,
// then got 4. A got of need or more means the result outgrew the buffer between the calls, and
// counts as failure.
std::wstring fullPathOf(const std::wstring& wide) {
    DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) return {};
    std::wstring full(need, L'\0');
    DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return {};
    full.resize(got);
    return full;
}

// The first test must stay first, since both of its prefixes also begin with the two backslashes
// of a network path. "\\server\share\x" loses those two and becomes "\\?\UNC\server\share\x".
std::wstring withLongPrefix(const std::wstring& full) {
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The directories the walk and the mirror keep open: index = DirHandle.
struct OpenDirectory {
    std::wstring path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool used = false;
};
std::mutex registryLock;
// Guarded by registryLock. A released slot is marked unused but not erased, because erasing would
// shift the index that other DirHandles stand for.
std::vector<OpenDirectory> registry;

}  // namespace

std::wstring longPath(const std::string& path) {
    if (path.empty()) return {};
    std::wstring wide = widen(path);
    // Already in the long form: taken as it is (no '/' is a separator there).
    if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    // Resolved before the prefix goes on: behind "\\?\" the system takes '.' and '..' literally.
    const std::wstring full = fullPathOf(wide);
    return full.empty() ? full : withLongPrefix(full);
}

std::wstring longPathAt(DirHandle dir, const std::string& name) {
    if (dir == kWorkingDirectory) return longPath(name);
    std::wstring base;
    {
        // The path is copied under the lock, since another thread's registration may reallocate
        // the vector.
        std::lock_guard<std::mutex> hold(registryLock);
        if (dir < 0 || static_cast<size_t>(dir) >= registry.size() || !registry[static_cast<size_t>(dir)].used)
            return {};
        base = registry[static_cast<size_t>(dir)].path;
    }
    if (name.empty() || name == ".") return base;
    std::wstring wide = widen(name);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    // A drive root such as "\\?\C:\" already ends in a separator, and a doubled one is not
    // collapsed in the long form.
    if (!base.empty() && base.back() != L'\\') base += L'\\';
    return base + wide;
}

// Takes over the handle and reuses the lowest free slot: with 0 and 2 in use, the next directory
// gets 1. A DirHandle kept after its release may therefore name a different directory.
DirHandle registerDirectory(const std::wstring& path, HANDLE handle) {
    std::lock_guard<std::mutex> hold(registryLock);
    size_t slot = 0;
    while (slot < registry.size() && registry[slot].used) ++slot;
    if (slot == registry.size()) registry.emplace_back();
    registry[slot] = {path, handle, true};
    return static_cast<DirHandle>(slot);
}

// Negative values, kWorkingDirectory among them, are ignored. A second release finds the slot
// already reset and closes nothing, provided it has not been reused.
void releaseDirectory(DirHandle dir) {
    std::lock_guard<std::mutex> hold(registryLock);
    if (dir < 0 || static_cast<size_t>(dir) >= registry.size()) return;
    OpenDirectory& d = registry[static_cast<size_t>(dir)];
    if (d.used && d.handle != INVALID_HANDLE_VALUE) CloseHandle(d.handle);
    d = OpenDirectory{};
}

HANDLE openDirectoryHandle(const std::wstring& path) {
    // Backup semantics are required to open a directory at all. The reparse flag opens a link
    // itself instead of its target, so the attributes read below reveal it.
    HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = lastErrno();
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? ELOOP : ENOTDIR;
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Several Win32 codes share one errno, so the exact cause is lost: a sharing violation and a
// write-protected disk both give EACCES. Unlisted codes become EIO.
int errnoFromWin32(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return EPIPE;
        case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
        case ERROR_INVALID_PARAMETER: return EINVAL;
        default: return EIO;
    }
}

bool idOfHandle(HANDLE h, FileId& id) {
    FileStamp stamp;
    if (!stampOfHandle(h, stamp)) return false;
    id = stamp.id;
    return true;
}

bool stampOfHandle(HANDLE h, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        errno = lastErrno();
        return false;
    }
    const auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
    stamp.id = {info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow)};
    stamp.changed = static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
    stamp.size = static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow));
    return true;
}

bool diskFileSize(HANDLE h, long long& size) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    size = static_cast<long long>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return true;
}

// The descriptor still owns the handle, so callers close the descriptor or stream, not the handle.
HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }
HANDLE handleOf(std::FILE* fp) { return handleOf(_fileno(fp)); }

}  // namespace win32

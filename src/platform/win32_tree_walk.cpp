// Directory-tree walk on Windows: depth-first, pre-order, every entry in the
// order FindFirstFileExW lists it, with the DOS attribute bits the file
// system keeps (read-only, hidden, system, directory, archive).
//
// A reparse point (a junction, a directory symbolic link, a mount point) is
// never followed: a directory that is one is reported as a system entry, so
// that no walk leaves the tree or loops. A file that is one (a file symbolic
// link) keeps its own bits and is opened through it.
//
// Each directory being walked is held open without delete sharing, so that
// it, and every directory above it up to the walked one, cannot be renamed
// or removed while the walk is inside: the path the walk resolves names
// against keeps naming the directory that was listed. That is one handle
// per level, which no depth exhausts: a process may hold millions, and no
// limit like that on POSIX descriptors applies to them. Entry paths are the
// walked directory's path, '\' and the name ("X:.\name" below a bare "X:").
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/win32_text.h"

namespace {

bool skipRequested = false;

struct Entry {
    std::wstring name;
    DWORD attributes;
};

struct Walk {
    TreeWalkCallback callback;
    TreeWalkErrorReport report;
    bool failed = false;
    std::string path;

    void fail(const std::string& what, int error) {
        failed = true;
        if (report) report(what.c_str(), error);
    }
};

bool listEntries(const std::wstring& dir, std::vector<Entry>& entries) {
    WIN32_FIND_DATAW data;
    std::wstring pattern = dir;
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    const HANDLE h =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND) return true;  // nothing at all, not even "." (a drive's root)
        errno = win32::errnoFromWin32(e);
        return false;
    }
    do {
        const wchar_t* n = data.cFileName;
        if (n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0'))) continue;
        entries.push_back({n, data.dwFileAttributes});
    } while (FindNextFileW(h, &data));
    const DWORD e = GetLastError();
    FindClose(h);
    if (e != ERROR_NO_MORE_FILES) {
        errno = win32::errnoFromWin32(e);
        return false;
    }
    return true;
}

int attributesOf(DWORD a) {
    const int dos = static_cast<int>(a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                          FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE));
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_REPARSE_POINT))
        return kAttrSystem | (dos & kAttrHidden);
    return dos;
}

int walkDirectory(Walk& w, DirHandle dir, const std::wstring& dirPath, int depth) {
    std::vector<Entry> entries;
    if (!listEntries(dirPath, entries)) {
        w.fail(w.path, errno);
        return 0;
    }
    const size_t base = w.path.size();
    for (const Entry& e : entries) {
        const std::string name = win32::narrow(e.name);
        w.path.resize(base);
        if (!w.path.empty() && w.path.back() == ':') w.path += '.';
        w.path += '\\';
        w.path += name;
        const int attrib = attributesOf(e.attributes);
        const bool isLink = (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;

        skipRequested = false;
        const WalkEntry entry{w.path.c_str(), name.c_str(), dir, depth, attrib, isLink};
        const int r = w.callback(entry);
        if (r != 0) {
            w.path.resize(base);
            return r;
        }
        if (!(attrib & kAttrDirectory) || skipRequested) continue;

        std::wstring subPath = dirPath;
        if (subPath.back() != L'\\') subPath += L'\\';
        subPath += e.name;
        const HANDLE h = win32::openDirectoryHandle(subPath);
        if (h == INVALID_HANDLE_VALUE) {
            // Gone since it was listed: passed over like a file that went.
            // Replaced by a reparse point meanwhile: never entered.
            if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) w.fail(w.path, errno);
            continue;
        }
        const DirHandle sub = win32::registerDirectory(subPath, h);
        const int inner = walkDirectory(w, sub, subPath, depth + 1);
        win32::releaseDirectory(sub);
        if (inner != 0) {
            w.path.resize(base);
            return inner;
        }
    }
    w.path.resize(base);
    return 0;
}

// The root directory of a drive or share ("C:\", "\\server\share\"),
// however it is spelled.
bool isVolumeRoot(const std::wstring& full) {
    // "\\?\X:\" and "\\?\UNC\server\share\": nothing below the root.
    std::wstring rest = full.rfind(L"\\\\?\\", 0) == 0 ? full.substr(4) : full;
    while (rest.size() > 3 && rest.back() == L'\\') rest.pop_back();
    if (rest.size() <= 3 && rest.size() >= 2 && rest[1] == L':') return true;
    if (rest.rfind(L"UNC\\", 0) == 0 && std::count(rest.begin(), rest.end(), L'\\') <= 2) return true;
    // A mount point: the root of another volume.
    wchar_t volume[MAX_PATH + 1];
    if (!GetVolumePathNameW(full.c_str(), volume, MAX_PATH + 1)) return false;
    std::wstring a = full, b = volume;
    if (a.back() != L'\\') a += L'\\';
    if (b.back() != L'\\') b += L'\\';
    const std::wstring prefix = L"\\\\?\\";
    if (a.rfind(prefix, 0) == 0 && b.rfind(prefix, 0) != 0) a.erase(0, prefix.size());
    if (a.rfind(L"UNC\\", 0) == 0) a = L"\\" + a.substr(3);
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace

void treeWalkSkipSubtree() { skipRequested = true; }

int treeWalk(const std::string& dir, TreeWalkCallback callback, TreeWalkErrorReport report) {
    Walk w{callback, report, false, dir};
    const std::wstring top = win32::longPath(dir);
    if (top.empty()) {
        w.fail(dir, ENOENT);
        return -1;
    }
    // The root of a drive is refused however it is spelled: its walk would
    // take in the whole volume, the working directory and every output included.
    if (isVolumeRoot(top)) {
        w.fail(dir, 0);
        return -1;
    }
    const HANDLE h = CreateFileW(top.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        w.fail(dir, h == INVALID_HANDLE_VALUE ? win32::lastErrno() : ENOTDIR);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return -1;
    }
    const DirHandle topDir = win32::registerDirectory(top, h);
    const int r = walkDirectory(w, topDir, top, 1);
    win32::releaseDirectory(topDir);
    if (r != 0) return r;
    return w.failed ? -1 : 0;
}

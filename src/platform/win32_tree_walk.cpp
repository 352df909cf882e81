// Directory-tree walk on Windows, the host's half (tree_walk.cpp holds the
// rest): listings in the order FindFirstFileExW gives, with the DOS
// attribute bits the file system keeps (read-only, hidden, system,
// directory, archive).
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

#include "platform/tree_walk_host.h"
#include "platform/win32_text.h"

namespace {

// The names of a listing in UTF-16, as the file system has them: a
// directory is entered by this name, which its UTF-8 form (the callback's)
// may not spell exactly (an unpaired surrogate has none).
bool listEntries(const std::wstring& dir, std::vector<walk::Listed>& entries, std::vector<std::wstring>& wideNames) {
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
        wideNames.push_back(n);
        entries.push_back({win32::narrow(wideNames.back()), data.dwFileAttributes});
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

// The directories being walked, each open (or, below one that could not
// be entered, out of reach) with its long path and its listing's names.
class Win32Place : public walk::Place {
public:
    Win32Place(const std::wstring& top, DirHandle dir) { levels_.push_back({top, dir, {}}); }
    ~Win32Place() override {
        for (const Level& l : levels_)
            if (l.dir >= 0) win32::releaseDirectory(l.dir);
    }

    DirHandle current() const override { return levels_.back().dir; }

    bool list(std::vector<walk::Listed>& names) override {
        Level& here = levels_.back();
        return listEntries(here.path, names, here.names);
    }

    bool describe(const walk::Listed& entry, walk::EntryFacts& facts) override {
        facts.attrib = attributesOf(entry.told);
        facts.isLink = (entry.told & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        facts.walkInside = (facts.attrib & kAttrDirectory) != 0;
        return true;
    }

    walk::Descent enter(const walk::Listed&, std::size_t index) override {
        const Level& here = levels_.back();
        std::wstring subPath = here.path;
        if (subPath.back() != L'\\') subPath += L'\\';
        subPath += here.names[index];
        const HANDLE h = win32::openDirectoryHandle(subPath);
        if (h == INVALID_HANDLE_VALUE) {
            const int error = errno;
            levels_.push_back({std::move(subPath), -1, {}});
            errno = error;
            // Gone since it was listed: passed over like a file that went.
            // Replaced by a reparse point meanwhile: never entered.
            return error == ENOENT || error == ELOOP || error == ENOTDIR ? walk::Descent::Passed
                                                                         : walk::Descent::Failed;
        }
        const DirHandle sub = win32::registerDirectory(subPath, h);
        levels_.push_back({std::move(subPath), sub, {}});
        return walk::Descent::Entered;
    }

    // No directory on the way can have been moved: each is held open
    // without delete sharing.
    bool leave() override {
        if (levels_.back().dir >= 0) win32::releaseDirectory(levels_.back().dir);
        levels_.pop_back();
        return true;
    }

private:
    struct Level {
        std::wstring path;
        DirHandle dir;                    // -1: out of reach
        std::vector<std::wstring> names;  // its listing, as list() read it
    };
    std::vector<Level> levels_;  // [0]: the walked directory
};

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

namespace walk {

std::unique_ptr<Place> openTop(const std::string& dir, int& error) {
    const std::wstring top = win32::longPath(dir);
    if (top.empty()) {
        error = ENOENT;
        return nullptr;
    }
    // The root of a drive is refused however it is spelled: its walk would
    // take in the whole volume, the working directory and every output included.
    if (isVolumeRoot(top)) {
        error = 0;
        return nullptr;
    }
    const HANDLE h = CreateFileW(top.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = h == INVALID_HANDLE_VALUE ? win32::lastErrno() : ENOTDIR;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return nullptr;
    }
    return std::make_unique<Win32Place>(top, win32::registerDirectory(top, h));
}

void appendEntryName(std::string& path, const std::string& name) {
    if (!path.empty() && path.back() == ':') path += '.';
    path += '\\';
    path += name;
}

}  // namespace walk

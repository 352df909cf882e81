// Host services of Windows: the command line from its UTF-16 form, file
// identity from volume serial number and file index, directories, the
// working directory, and wild-cards matched as Windows matches them.
#include "platform/win32_text.h"

#include <shellapi.h>

#include <cerrno>

#include "platform/host.h"

using win32::longPath;
using win32::longPathAt;

std::vector<std::string> commandLineWords(int argc, char** argv) {
    // Names and text typed at the console reach standard output as they are.
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) words.push_back(win32::narrow(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return words;
}

std::string programName(const std::string& argv0) {
    std::string name = argv0.substr(pathNameStart(argv0));
    if (name.size() > 4) {
        std::string ext = name.substr(name.size() - 4);
        for (char& c : ext) c = static_cast<char>(c | 0x20);
        if (ext == ".exe") name.resize(name.size() - 4);
    }
    return name;
}

bool fileIdOf(std::FILE* fp, FileId& id) { return win32::idOfHandle(win32::handleOf(fp), id); }

long long regularFileSize(std::FILE* fp) {
    long long size = -1;
    return win32::diskFileSize(win32::handleOf(fp), size) ? size : -1;
}

long long streamPosition(std::FILE* fp) { return _ftelli64(fp); }

bool seekStream(std::FILE* fp, long long offset) { return _fseeki64(fp, offset, SEEK_SET) == 0; }

bool workingDirectory(std::string& path) {
    const DWORD need = GetCurrentDirectoryW(0, nullptr);
    if (need == 0) return false;
    std::wstring buf(need, L'\0');
    const DWORD got = GetCurrentDirectoryW(need, buf.data());
    if (got == 0 || got >= need) return false;
    buf.resize(got);
    path = win32::narrow(buf);
    return true;
}

EntryKind entryKindAt(DirHandle dir, const std::string& name) {
    const std::wstring path = longPathAt(dir, name);
    const DWORD attrs = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return EntryKind::Nothing;
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory : EntryKind::Other;
}

namespace {

FileMode modeOfAttributes(DWORD attrs) { return attrs & FILE_ATTRIBUTE_READONLY ? 0444 : 0666; }

}  // namespace

bool fileModeOf(std::FILE* fp, FileMode& mode) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(win32::handleOf(fp), &info)) return false;
    mode = modeOfAttributes(info.dwFileAttributes);
    return true;
}

bool fileModeAt(DirHandle dir, const std::string& name, FileMode& mode) {
    const std::wstring path = longPathAt(dir, name);
    const DWORD attrs = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return false;
    mode = modeOfAttributes(attrs);
    return true;
}

// The read-only attribute of a directory tells nothing about writing in
// it: a mirror directory is made as any other.
void settleDirectoryMode(DirHandle, FileMode) {}

bool makeDirectoryAt(DirHandle dir, const std::string& name, FileMode) {
    const std::wstring path = longPathAt(dir, name);
    if (!path.empty() && CreateDirectoryW(path.c_str(), nullptr)) return true;
    errno = path.empty() ? ENOENT : win32::lastErrno();
    return false;
}

DirHandle openDirectoryAt(DirHandle dir, const std::string& name) {
    const std::wstring path = longPathAt(dir, name);
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    const HANDLE h = win32::openDirectoryHandle(path);
    return h == INVALID_HANDLE_VALUE ? -1 : win32::registerDirectory(path, h);
}

void closeDirectory(DirHandle dir) {
    if (dir >= 0) win32::releaseDirectory(dir);
}

bool isRegularFileAt(DirHandle dir, const std::string& name, bool) {
    const std::wstring path = longPathAt(dir, name);
    const DWORD attrs = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool removeEmptyDirectoryAt(DirHandle dir, const std::string& name) {
    const std::wstring path = longPathAt(dir, name);
    if (!path.empty() && RemoveDirectoryW(path.c_str())) return true;
    errno = path.empty() ? ENOENT : win32::lastErrno();
    return false;
}

// Directory handles are entries of a table the run's thread keeps, and
// outputs are named temporaries: one file at a time.
DirHandle duplicateDirectory(DirHandle dir) { return dir == kWorkingDirectory ? dir : -1; }

bool filesInParallel() { return false; }

// The C runtime's default limit of open descriptors.
std::size_t openFilesLimit() { return 512; }

DirHandle openParentDirectory(DirHandle dir) {
    // A long path ("\\?\..."), in which ".." is no name of the parent: the
    // directory's own path without its last component.
    std::wstring path = dir == kWorkingDirectory ? std::wstring() : longPathAt(dir, ".");
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    const size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos || cut < 4) {
        errno = ENOENT;
        return -1;
    }
    path.resize(cut);
    if (path.back() == L':') path += L'\\';  // a drive's root
    const HANDLE h = win32::openDirectoryHandle(path);
    return h == INVALID_HANDLE_VALUE ? -1 : win32::registerDirectory(path, h);
}

namespace host {

bool pathExists(const std::string& path) {
    const std::wstring wide = longPath(path);
    return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Windows has two wild-cards: '*' and '?'.
bool hasWildcard(const std::string& word) { return word.find_first_of("*?") != std::string::npos; }

namespace {

std::wstring upper(const std::wstring& s) {
    std::wstring out = s;
    if (!s.empty())
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, s.data(), static_cast<int>(s.size()), out.data(),
                      static_cast<int>(out.size()), nullptr, nullptr, 0);
    return out;
}

bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// '*' matches any run of characters, '?' one character (a surrogate pair
// counts as one); letters match without regard to case, as the file
// system compares names.
bool matches(const wchar_t* p, const wchar_t* n) {
    for (;; ++p) {
        if (*p == L'*') {
            while (p[1] == L'*') ++p;
            if (p[1] == L'\0') return true;
            for (const wchar_t* rest = n; *rest; ++rest)
                if (matches(p + 1, rest)) return true;
            return false;
        }
        if (*n == L'\0') return *p == L'\0';
        if (*p == L'?') {
            if (isHighSurrogate(*n) && n[1]) ++n;
        } else if (*p != *n) {
            return false;
        }
        ++n;
    }
}

}  // namespace

std::vector<std::string> wildcardMatches(const std::string& pattern) {
    // The runtime of a Windows program expands wild-cards in the last
    // component only; the directory part is kept as it was typed.
    const size_t base = pathNameStart(pattern);
    const std::string dirPart = pattern.substr(0, base);
    const std::string namePattern = pattern.substr(base);
    if (namePattern.empty() || hasWildcard(dirPart)) return {};
    std::wstring want = upper(win32::widen(namePattern));
    // "*.*" is every name, those without a dot included, as DOS had it.
    if (want == L"*.*") want = L"*";

    const std::wstring dir = longPath(dirPart.empty() ? std::string(".") : dirPart + ".");
    std::vector<std::string> found;
    if (dir.empty()) return found;
    WIN32_FIND_DATAW data;
    const HANDLE h = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                      nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        if (matches(want.c_str(), upper(name).c_str())) found.push_back(dirPart + win32::narrow(name));
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return found;
}

}  // namespace host

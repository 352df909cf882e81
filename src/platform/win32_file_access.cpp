// Files below directory handles on Windows, and outputs written under a
// temporary name that take their final name only when complete.
//
// Inputs are opened with every kind of sharing, deletion included, so that
// an open input can still be renamed (x.wav -> x.sph in place). An output
// is written to a new file beside its final name (temporaryNameFor);
// MoveFileExW gives it the final name when it is complete. A device name
// (NUL, CON, a named pipe) is written into directly.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/host.h"
#include "platform/win32_text.h"

const DirHandle kWorkingDirectory = -100;

namespace {

// The pending temporary file, removed at exit and when the console asks
// the process to stop (Ctrl+C, Ctrl+Break, the window closed).
std::mutex pendingLock;
std::wstring pendingPath;

void setPending(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(pendingLock);
    pendingPath = path;
}

void removePending() {
    std::lock_guard<std::mutex> hold(pendingLock);
    if (!pendingPath.empty()) DeleteFileW(pendingPath.c_str());
    pendingPath.clear();
}

BOOL WINAPI onConsoleEvent(DWORD) {
    removePending();
    return FALSE;  // then ended as without the handler
}

bool isDevicePath(const std::wstring& path) { return path.rfind(L"\\\\.\\", 0) == 0; }

std::string tempNameFor(const std::string& finalName, unsigned counter) {
    return temporaryNameFor(finalName, static_cast<unsigned long>(GetCurrentProcessId()), counter);
}

std::FILE* streamOver(HANDLE h, int flags, const char* mode, int& error) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        error = EMFILE;
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* fp = _fdopen(fd, mode);
    if (!fp) {
        error = errno;
        _close(fd);
    }
    return fp;
}

}  // namespace

std::FILE* openInputAt(DirHandle dir, const std::string& name, bool followLink, int& error, long long* size) {
    const std::wstring path = win32::longPathAt(dir, name);
    const DWORD attrs = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES && !isDevicePath(path)) {
        error = path.empty() ? ENOENT : win32::lastErrno();
        return nullptr;
    }
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        error = EISDIR;  // a directory holds no bytes to read
        return nullptr;
    }
    if (!followLink && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error = ELOOP;
        return nullptr;
    }
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = win32::lastErrno();
        return nullptr;
    }
    std::FILE* fp = streamOver(h, _O_RDONLY, "rb", error);
    if (fp && size) *size = regularFileSize(fp);
    return fp;
}

std::FILE* openLogFile(const std::string& name, int& error) {
    std::FILE* fp = _wfopen(win32::longPath(name).c_str(), L"wb");
    if (!fp) error = errno;
    return fp;
}

bool fileStampAt(DirHandle dir, const std::string& name, FileStamp& stamp, bool* nothingThere) {
    const std::wstring path = win32::longPathAt(dir, name);
    const HANDLE h = path.empty() ? INVALID_HANDLE_VALUE
                                  : CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = path.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
        if (nothingThere)
            *nothingThere = (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) &&
                            GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
        return false;
    }
    if (nothingThere) *nothingThere = false;
    const bool ok = win32::stampOfHandle(h, stamp);
    CloseHandle(h);
    return ok;
}

bool fileStartsWith(DirHandle dir, const std::string& name, const std::string& magic) {
    const std::wstring path = win32::longPathAt(dir, name);
    if (path.empty() || isDevicePath(path)) return false;
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool match = false;
    if (GetFileType(h) == FILE_TYPE_DISK) {
        std::string head(magic.size(), '\0');
        DWORD got = 0;
        match = ReadFile(h, head.data(), static_cast<DWORD>(head.size()), &got, nullptr) && got == head.size() &&
                head == magic;
    }
    CloseHandle(h);
    return match;
}

bool renameNoReplaceAt(DirHandle dir, const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    const std::wstring a = win32::longPathAt(dir, from), b = win32::longPathAt(dir, to);
    return !a.empty() && !b.empty() && MoveFileExW(a.c_str(), b.c_str(), 0);
}

// No file here is without a name: no spares are made.
int makeSpareOutput(DirHandle) { return -1; }
void dropSpareOutput(int) {}

bool beginOutput(DirHandle dir, const std::string& finalName, PendingOutput& out, int& error, bool, int,
                 FileMode mode, bool unnamedOnly) {
    out = PendingOutput{};
    // No unnamed files here: every output is a named temporary.
    if (unnamedOnly) {
        error = EAGAIN;
        return false;
    }
    out.dir = dir;
    out.finalName = finalName;
    out.mode = mode;
    const std::wstring finalPath = win32::longPathAt(dir, finalName);
    if (finalPath.empty()) {
        error = ENOENT;
        return false;
    }
    if (isDevicePath(finalPath)) {
        // A device is a destination, not a file to replace.
        const HANDLE h = CreateFileW(finalPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = win32::lastErrno();
            return false;
        }
        out.kind = PendingOutput::Direct;
        out.fp = streamOver(h, _O_WRONLY, "wb", error);
        return out.fp != nullptr;
    }
    const DWORD attrs = GetFileAttributesW(finalPath.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        error = EISDIR;
        return false;
    }
    // A read-only file replaced stays read-only.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY)) out.mode &= ~FileMode{0222};
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = tempNameFor(finalName, counter++);
        const std::wstring tempPath = win32::longPathAt(dir, temp);
        // Registered before it exists, so that no stop can leave it behind.
        setPending(tempPath);
        const HANDLE h = CreateFileW(tempPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            setPending(L"");  // not ours: a left-over of an earlier process
            if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
            error = win32::errnoFromWin32(e);
            return false;
        }
        out.fp = streamOver(h, _O_WRONLY, "wb", error);
        if (!out.fp) {
            removePending();
            return false;
        }
        out.kind = PendingOutput::Named;
        out.tempName = std::move(temp);
        return true;
    }
    error = EEXIST;
    return false;
}

// Links are not followed here: the name is the output's.
bool beginOutputThroughLinks(const std::string& name, PendingOutput& out, int& error, FileMode mode) {
    return beginOutput(kWorkingDirectory, name, out, error, false, -1, mode);
}

// Names are compared without regard to case: two names may be one file.
bool namesAreExact() { return false; }

bool commitOutput(PendingOutput& out, FileStamp& written, int& error) {
    bool ok = true;
    if (out.fp) {  // else a temporary kept by an earlier try, stamped then
        ok = std::fflush(out.fp) == 0;
        error = errno;
        // A device has no identity worth keeping. A move keeps the last write
        // time, so the stamp taken now is the file's under its final name.
        if (ok && !win32::stampOfHandle(win32::handleOf(out.fp), written) && out.kind == PendingOutput::Named) {
            ok = false;
            error = errno;
        }
        if (std::fclose(out.fp) != 0 && ok) {
            ok = false;
            error = errno;
        }
        out.fp = nullptr;
    }
    if (out.kind != PendingOutput::Named) return ok;
    if (ok) {
        const std::wstring from = win32::longPathAt(out.dir, out.tempName);
        const std::wstring to = win32::longPathAt(out.dir, out.finalName);
        // A read-only file is replaced as any other (as a rename replaces it
        // on POSIX hosts): its attribute is cleared for the move, and put
        // back should the move fail.
        const DWORD replaced = out.keepExisting ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(to.c_str());
        const bool clearedReadOnly = replaced != INVALID_FILE_ATTRIBUTES && (replaced & FILE_ATTRIBUTE_READONLY) &&
                                     SetFileAttributesW(to.c_str(), replaced & ~FILE_ATTRIBUTE_READONLY);
        if (!MoveFileExW(from.c_str(), to.c_str(), out.keepExisting ? 0 : MOVEFILE_REPLACE_EXISTING)) {
            ok = false;
            error = win32::lastErrno();
            if (clearedReadOnly) SetFileAttributesW(to.c_str(), replaced);
            // The temporary stays for another try (see the header).
            if (error == EEXIST && out.keepExisting) return false;
        } else if (!(out.mode & 0200)) {
            // Made read-only once complete and in place.
            const DWORD attrs = GetFileAttributesW(to.c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(to.c_str(), attrs | FILE_ATTRIBUTE_READONLY);
        }
    }
    if (ok)
        setPending(L"");
    else
        removePending();
    return ok;
}

void host::removePendingTemporary() { removePending(); }

void installOutputCleanup() {
    std::atexit(removePending);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

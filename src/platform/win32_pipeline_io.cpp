// Descriptor services of the pipeline command on Windows (see platform.h).
// Standard input and output are switched to binary mode before their first
// use: in text mode the runtime would turn every LF byte of the audio into
// CR LF.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>

#include "platform/win32_text.h"

namespace pio {

namespace {
void binary(int fd) {
    static bool done[3] = {false, false, false};
    if (fd >= 0 && fd < 3 && !done[fd]) {
        _setmode(fd, _O_BINARY);
        done[fd] = true;
    }
}
unsigned chunk(std::size_t bytes) { return bytes > INT_MAX ? static_cast<unsigned>(INT_MAX) : static_cast<unsigned>(bytes); }
}  // namespace

// A console, not merely a character device (_isatty says yes for NUL too).
bool isTerminal(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(win32::handleOf(fd), &mode) != 0;
}

bool isRegularFile(int fd) {
    long long size = 0;
    return win32::diskFileSize(win32::handleOf(fd), size);
}

bool writeAll(int fd, const void* data, std::size_t bytes) {
    binary(fd);
    auto p = static_cast<const char*>(data);
    while (bytes > 0) {
        const int n = _write(fd, p, chunk(bytes));
        if (n < 0) return false;
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

std::ptrdiff_t readSome(int fd, void* data, std::size_t bytes) {
    binary(fd);
    return _read(fd, data, chunk(bytes));
}

bool seekTo(int fd, long long offset) { return _lseeki64(fd, offset, SEEK_SET) == offset; }

void closeFd(int fd) {
    if (fd >= 0) _close(fd);
}

int openScratchFile() {
    // A file that the system deletes when its last handle closes.
    wchar_t dir[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, dir) || !GetTempFileNameW(dir, L"sdl", 0, name)) {
        errno = win32::lastErrno();
        return -1;
    }
    const HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = win32::lastErrno();
        DeleteFileW(name);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

}  // namespace pio

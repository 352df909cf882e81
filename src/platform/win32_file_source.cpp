// The host calls under the engine's byte sources on Windows (see
// file_source_host.h): paths in UTF-8 of any length, 64-bit positions.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>

#include "platform/file_source_host.h"
#include "platform/win32_text.h"

namespace sndlift::platform::descriptors {

void readyForBytes(int fd) { _setmode(fd, _O_BINARY); }

std::ptrdiff_t readSome(int fd, void* buffer, std::size_t bytes) {
    const unsigned want = bytes > INT_MAX ? static_cast<unsigned>(INT_MAX) : static_cast<unsigned>(bytes);
    return static_cast<std::ptrdiff_t>(_read(fd, buffer, want));
}

bool regularFileSpan(int fd, std::int64_t& position, std::int64_t& size) {
    long long fileSize = 0;
    if (!win32::diskFileSize(win32::handleOf(fd), fileSize)) return false;
    const long long base = _lseeki64(fd, 0, SEEK_CUR);
    if (base < 0) return false;
    position = base;
    size = fileSize;
    return true;
}

bool seekTo(int fd, std::int64_t offset) { return _lseeki64(fd, offset, SEEK_SET) >= 0; }

int openForReading(const std::string& path, int& error) {
    const std::wstring wide = win32::longPath(path);
    const DWORD attrs = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        error = wide.empty() ? ENOENT : win32::lastErrno();
        return -1;
    }
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        error = EISDIR;
        return -1;
    }
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = win32::lastErrno();
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error = errno;
        CloseHandle(h);
    }
    return fd;
}

void close(int fd) { _close(fd); }

}  // namespace sndlift::platform::descriptors

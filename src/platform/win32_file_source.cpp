// The engine's byte sources over the host's files on Windows: a descriptor
// read from where it stands, or a file opened by its path (UTF-8, any
// length), with 64-bit positions.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "platform/file_source.h"
#include "platform/win32_text.h"

namespace sndlift::platform {

namespace {

std::ptrdiff_t readFd(int fd, void* buffer, std::size_t bytes) {
    const unsigned want = bytes > INT_MAX ? static_cast<unsigned>(INT_MAX) : static_cast<unsigned>(bytes);
    return static_cast<std::ptrdiff_t>(_read(fd, buffer, want));
}

// Seeks and the size, for a file on disk read from where it stands.
void addFileServices(Source& source, int fd) {
    const HANDLE h = win32::handleOf(fd);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    const long long base = _lseeki64(fd, 0, SEEK_CUR);
    if (base < 0) return;
    const long long size =
        static_cast<long long>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) - base;
    source.seek = [fd, base](std::int64_t offset) { return offset >= 0 && _lseeki64(fd, base + offset, SEEK_SET) >= 0; };
    source.size = [size] { return size < 0 ? std::int64_t{0} : static_cast<std::int64_t>(size); };
}

struct OwnedFd {
    explicit OwnedFd(int d) : fd(d) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { _close(fd); }
    int fd;
};

}  // namespace

Source fdSource(int fd) {
    _setmode(fd, _O_BINARY);  // standard input opens in text mode
    Source source;
    source.read = [fd](void* buffer, std::size_t bytes) { return readFd(fd, buffer, bytes); };
    addFileServices(source, fd);
    return source;
}

Source pathSource(const std::string& path) {
    const std::wstring wide = win32::longPath(path);
    const DWORD attrs = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        throw Error("Unable to open input file " + path, wide.empty() ? ENOENT : win32::lastErrno());
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) throw Error("Unable to open input file " + path, EISDIR);
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw Error("Unable to open input file " + path, win32::lastErrno());
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        const int error = errno;
        CloseHandle(h);
        throw Error("Unable to open input file " + path, error);
    }
    auto owned = std::make_shared<OwnedFd>(fd);
    Source source = fdSource(fd);
    auto read = source.read;
    source.read = [owned, read](void* buffer, std::size_t bytes) { return read(buffer, bytes); };
    return source;
}

}  // namespace sndlift::platform

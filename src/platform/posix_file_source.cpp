// The engine's byte sources over the host's files: a descriptor read from
// where it stands, or a file opened by its path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/file_source.h"

namespace sndlift::platform {

namespace {

std::ptrdiff_t readFd(int fd, void* buffer, std::size_t bytes) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, bytes);
        if (got >= 0) return static_cast<std::ptrdiff_t>(got);
        if (errno != EINTR) return -1;
    }
}

// Seeks and the size, for a regular file read from where it stands.
void addFileServices(Source& source, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const off_t base = lseek(fd, 0, SEEK_CUR);
    if (base < 0) return;
    const std::int64_t size = static_cast<std::int64_t>(st.st_size) - static_cast<std::int64_t>(base);
    source.seek = [fd, base](std::int64_t offset) {
        return offset >= 0 && lseek(fd, base + static_cast<off_t>(offset), SEEK_SET) >= 0;
    };
    source.size = [size] { return size < 0 ? std::int64_t{0} : size; };
}

// Closes the descriptor when the last copy of the source goes.
struct OwnedFd {
    explicit OwnedFd(int d) : fd(d) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { ::close(fd); }
    int fd;
};

}  // namespace

Source fdSource(int fd) {
    Source source;
    source.read = [fd](void* buffer, std::size_t bytes) { return readFd(fd, buffer, bytes); };
    addFileServices(source, fd);
    return source;
}

Source pathSource(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("Unable to open input file " + path, errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);  // a directory opens, but holds no bytes to read
        throw Error("Unable to open input file " + path, error);
    }
    auto owned = std::make_shared<OwnedFd>(fd);
    Source source = fdSource(fd);
    auto read = source.read;
    source.read = [owned, read](void* buffer, std::size_t bytes) { return read(buffer, bytes); };
    return source;
}

}  // namespace sndlift::platform

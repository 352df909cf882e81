// The host calls under the engine's byte sources on a POSIX host (see
// file_source_host.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_source_host.h"

namespace sndlift::platform::descriptors {

// POSIX descriptors have no text mode to leave, so there is nothing to do.
void readyForBytes(int) {}

// Makes one successful read, which may be shorter than `bytes`; 0 means the end. Only a read
// interrupted by a signal is repeated.
std::ptrdiff_t readSome(int fd, void* buffer, std::size_t bytes) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, bytes);
        if (got >= 0) return static_cast<std::ptrdiff_t>(got);
        if (errno != EINTR) return -1;
    }
}

// Both outputs are set only on success. Seeking by 0 from the current place reports the offset
// without moving it.
bool regularFileSpan(int fd, std::int64_t& position, std::int64_t& size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const off_t base = lseek(fd, 0, SEEK_CUR);
    if (base < 0) return false;
    position = static_cast<std::int64_t>(base);
    size = static_cast<std::int64_t>(st.st_size);
    return true;
}

bool seekTo(int fd, std::int64_t offset) { return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0; }

int openForReading(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (!known || S_ISDIR(st.st_mode)) {
        // errno is saved before the close below, which could overwrite it.
        error = known ? EISDIR : errno;
        ::close(fd);  // a directory opens, but holds no bytes to read
        return -1;
    }
    return fd;
}

// The leading :: matters: a plain close here would name this function and recurse without end.
void close(int fd) { ::close(fd); }

}  // namespace sndlift::platform::descriptors

// Descriptor services of the pipeline command (see platform.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform.h"

namespace pio {

// Thin wrappers over POSIX descriptor calls, in which an interrupted read or write is repeated
// rather than reported as a failure.
bool isTerminal(int fd) { return isatty(fd) == 1; }

bool isRegularFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool writeAll(int fd, const void* data, std::size_t bytes) {
    auto p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = write(fd, p, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take fewer bytes than asked: if 60 of 100 are taken, the next pass writes
        // the other 40 from p + 60.
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

std::ptrdiff_t readSome(int fd, void* data, std::size_t bytes) {
    for (;;) {
        const ssize_t n = read(fd, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        // A short count goes back as it is; 0 means end of input, -1 an error left in errno.
        return n;
    }
}

// On a pipe lseek gives -1, which matches no offset of 0 or more.
bool seekTo(int fd, long long offset) { return lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset; }

void closeFd(int fd) {
    if (fd >= 0) close(fd);
}

int openScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    const std::string base = dir && *dir ? dir : "/tmp";
    int fd = open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = base + "/.sndlift-cat-XXXXXX";
    // mkstemp writes the chosen name into the buffer, so unlink removes that very file; its data
    // lasts until the descriptor is closed.
    fd = mkstemp(name.data());
    if (fd >= 0) unlink(name.c_str());
    return fd;
}

}  // namespace pio

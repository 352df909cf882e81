// Positioned block transfers: reads and writes at explicit offsets, which
// leave the descriptor's own position (and any stream buffered over it)
// alone.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform.h"

namespace pio {

// Gives the descriptor only for a regular file; a stream without a descriptor and any other kind
// of file both come back as -1.
int regularFileOf(std::FILE* stream) {
    const int fd = fileno(stream);
    return fd >= 0 && isRegularFile(fd) ? fd : -1;
}

// One pread may deliver less than asked, so the loop goes on until the request is filled or the
// file ends. Asking for 100 bytes at offset 0 of a 60-byte file gets 60, then 0, and returns 60.
std::ptrdiff_t readAt(int fd, void* data, std::size_t bytes, long long offset) {
    auto p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = pread(fd, p + done, bytes - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already read outrank the error: -1 means that nothing was read.
            return done > 0 ? static_cast<std::ptrdiff_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(done);
}

// On false, a leading part of the data may already be in the file.
bool writeAllAt(int fd, const void* data, std::size_t bytes, long long offset) {
    auto p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = pwrite(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        offset += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace pio

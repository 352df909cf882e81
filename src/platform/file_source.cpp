// The engine's byte sources over the host's files, the same on every host:
// a descriptor read from where it stands, with seeks and a size where it
// names a regular file, or a file opened by its path and closed with the
// last copy of its source. The host calls are in file_source_host.h.
#include <memory>
#include <string>

#include "platform/file_source.h"
#include "platform/file_source_host.h"

namespace sndlift::platform {

namespace {

// Closes the descriptor when the last copy of the source goes.
struct OwnedFd {
    explicit OwnedFd(int d) : fd(d) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { descriptors::close(fd); }
    int fd;
};

}  // namespace

Source fdSource(int fd) {
    descriptors::readyForBytes(fd);  // standard input may be in text mode
    Source source;
    source.read = [fd](void* buffer, std::size_t bytes) { return descriptors::readSome(fd, buffer, bytes); };
    // Positions count from where the descriptor stands now.
    std::int64_t base = 0, fileSize = 0;
    if (descriptors::regularFileSpan(fd, base, fileSize)) {
        const std::int64_t size = fileSize - base;
        source.seek = [fd, base](std::int64_t offset) { return offset >= 0 && descriptors::seekTo(fd, base + offset); };
        source.size = [size] { return size < 0 ? std::int64_t{0} : size; };
    }
    return source;
}

Source pathSource(const std::string& path) {
    int error = 0;
    const int fd = descriptors::openForReading(path, error);
    if (fd < 0) {
        std::string what = "Unable to open input file ";
        what += path;
        throw Error(what, error);
    }
    auto owned = std::make_shared<OwnedFd>(fd);
    Source source = fdSource(fd);
    auto read = source.read;
    source.read = [owned, read](void* buffer, std::size_t bytes) { return read(buffer, bytes); };
    return source;
}

}  // namespace sndlift::platform

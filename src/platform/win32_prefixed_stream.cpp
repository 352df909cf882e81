// A read-only stream made of bytes already taken from an input, then the
// rest of that input. The C runtime of Windows has no streams over caller
// functions, so the bytes are gathered into a scratch file that the system
// deletes when the stream is closed; a read failure of `rest` ends the
// stream there, as it would have ended a read of `rest` itself.
#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"

std::FILE* streamWithPrefix(std::FILE* rest, std::string prefix) {
    const int fd = pio::openScratchFile();
    if (fd < 0) return nullptr;
    std::FILE* joined = _fdopen(fd, "w+b");
    if (!joined) {
        pio::closeFd(fd);
        return nullptr;
    }
    bool ok = std::fwrite(prefix.data(), 1, prefix.size(), joined) == prefix.size();
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), rest);
        if (n == 0) break;
        ok = std::fwrite(buffer.data(), 1, n, joined) == n;
    }
    if (!ok || std::fflush(joined) != 0 || std::fseek(joined, 0, SEEK_SET) != 0) {
        std::fclose(joined);
        return nullptr;
    }
    std::fclose(rest);
    return joined;
}

// A whole stream copied from one descriptor to another, through the host's
// own reads and writes.
#include <vector>

#include "platform.h"

namespace pio {

bool copyAll(int from, int to, bool& readFailed) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const std::ptrdiff_t n = readSome(from, buffer.data(), buffer.size());
        readFailed = n < 0;
        if (n == 0) return true;
        if (n < 0 || !writeAll(to, buffer.data(), static_cast<std::size_t>(n))) return false;
    }
}

}  // namespace pio

// A read-only stream made of bytes already taken from an input, then the
// rest of that input: what an input that cannot seek back needs after its
// first bytes have been read to find out what it holds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform.h"

namespace {

struct Prefixed {
    std::string prefix;
    std::size_t at = 0;
    std::FILE* rest = nullptr;
};

// Serves the prefix, then reads the rest. A short count only at the end of
// the rest (or on its error), as for any stream.
std::size_t readPrefixed(Prefixed& p, char* buffer, std::size_t size) {
    std::size_t done = 0;
    if (p.at < p.prefix.size()) {
        done = std::min(size, p.prefix.size() - p.at);
        std::memcpy(buffer, p.prefix.data() + p.at, done);
        p.at += done;
        if (p.at == p.prefix.size()) {  // served: its memory is not needed any more
            std::string().swap(p.prefix);
            p.at = 0;
        }
    }
    if (done < size) done += std::fread(buffer + done, 1, size - done, p.rest);
    return done;
}

int closePrefixed(Prefixed* p) {
    const int r = std::fclose(p->rest);
    delete p;
    return r;
}

}  // namespace

#if defined(__GLIBC__)

std::FILE* streamWithPrefix(std::FILE* rest, std::string prefix) {
    auto* p = new (std::nothrow) Prefixed{std::move(prefix), 0, rest};
    if (!p) return nullptr;
    cookie_io_functions_t io{};
    io.read = [](void* c, char* buf, std::size_t size) -> ssize_t {
        return static_cast<ssize_t>(readPrefixed(*static_cast<Prefixed*>(c), buf, size));
    };
    io.close = [](void* c) { return closePrefixed(static_cast<Prefixed*>(c)); };
    std::FILE* fp = fopencookie(p, "rb", io);
    if (!fp) delete p;
    return fp;
}

#else

std::FILE* streamWithPrefix(std::FILE* rest, std::string prefix) {
    auto* p = new (std::nothrow) Prefixed{std::move(prefix), 0, rest};
    if (!p) return nullptr;
    std::FILE* fp = funopen(
        p,
        [](void* c, char* buf, int size) -> int {
            return static_cast<int>(readPrefixed(*static_cast<Prefixed*>(c), buf, static_cast<std::size_t>(size)));
        },
        nullptr, nullptr, [](void* c) { return closePrefixed(static_cast<Prefixed*>(c)); });
    if (!fp) delete p;
    return fp;
}

#endif

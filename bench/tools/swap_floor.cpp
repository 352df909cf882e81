// swap_floor IN OUT: the floor of any stored 16-bit conversion that exchanges
// the two bytes of every sample. Reads IN with read() into a 1 MiB buffer,
// exchanges the bytes of each 16-bit pair in place, writes the block with
// write() to OUT, until the end of IN. The buffer is page aligned and every
// block starts at a file offset that is a multiple of 1 MiB, so the kernel's
// copies in and out of the page cache run on equally aligned addresses.
// The whole file is exchanged, header included: what it costs is the point,
// not what it means (the bytes after the header equal a converter's data).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kBlock = size_t{1} << 20;

void swapPairs(unsigned char* b, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint16_t v;
        std::memcpy(&v, b + i, 2);
        v = static_cast<uint16_t>((v >> 8) | (v << 8));
        std::memcpy(b + i, &v, 2);
    }
}

bool writeAll(int fd, const unsigned char* b, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, b, n);
        if (w <= 0) return false;
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: swap_floor IN OUT\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) {
        std::perror("swap_floor");
        return 1;
    }
    auto* buf = static_cast<unsigned char*>(std::aligned_alloc(4096, kBlock));
    for (;;) {
        // Fill the whole block (a short read is not the end) so that every
        // block but the last is exactly 1 MiB and stays aligned.
        size_t n = 0;
        while (n < kBlock) {
            const ssize_t r = read(in, buf + n, kBlock - n);
            if (r < 0) {
                std::perror(argv[1]);
                return 1;
            }
            if (r == 0) break;
            n += static_cast<size_t>(r);
        }
        if (n == 0) break;
        swapPairs(buf, n);
        if (!writeAll(out, buf, n)) {
            std::perror(argv[2]);
            return 1;
        }
        if (n < kBlock) break;
    }
    std::free(buf);
    return close(out) == 0 ? 0 : 1;
}

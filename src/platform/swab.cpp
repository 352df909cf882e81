// Byte-pair exchange for 16-bit samples.
#include "platform.h"

void swabBytes(const unsigned char* src, unsigned char* dst, std::size_t n) {
    const std::size_t pairs = n / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        const unsigned char a = src[2 * i];
        dst[2 * i] = src[2 * i + 1];
        dst[2 * i + 1] = a;
    }
    // A trailing half sample has no partner; it is carried unchanged.
    if (n & 1) dst[n - 1] = src[n - 1];
}

// Bit-stream reader of Shorten streams: 32-bit words, most significant byte
// first, read from rs.fpin in large chunks; Rice codes taken out of them.
//
// Failure: when a word is needed and fewer than 4 bytes can be had, the read
// prints "premature EOF on compressed stream", sets errflag and yields 0.
// Nothing is consumed then and the unconsumed bits of the current word are
// zero, so every later read needs a word too and fails the same way, once
// per code.
#include <cstdio>

#include "shorten_x/shorten.h"
#include "sndlift.h"

unsigned char getbuf[kGetBufSize];
unsigned char* getbufp = getbuf;
int nbyteget = 0;
uint32_t gbuffer = 0;
int nbitget = 0;
uint32_t masktab[33];
int errflag = 0;

namespace {
// value * 2^k modulo 2^32, for any k (a shift by 32 or more gives 0).
inline uint32_t shiftIn(uint32_t value, uint32_t k) { return k >= 32 ? 0 : value << k; }
}  // namespace

void mkmasktab() {
    masktab[0] = 0;
    for (int i = 1; i <= 32; ++i) masktab[i] = masktab[i - 1] * 2 + 1;
}

void reader_reset() {
    mkmasktab();
    getbufp = getbuf;
    nbyteget = 0;
    gbuffer = 0;
    nbitget = 0;
    errflag = 0;
}

namespace {

uint32_t bigEndianWord(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}

// A new chunk from the input. The 1 to 3 bytes still unread are dropped: a
// short chunk only ever comes at the end of the input, so they cannot make
// up a word.
void refill(unsigned char*& p, int& nbyte) {
    const size_t got = std::fread(getbuf, 1, kGetBufSize, rs.fpin);
    p = getbuf;
    nbyte = static_cast<int>(got);
}

void reportEnd() {
    std::printf("premature EOF on compressed stream\n");
    errflag = 1;
}

// The next word into the empty reservoir, because a code needs its bits;
// false (reported) when the input has none.
bool needWord(BitCursor& c) {
    if (c.nbyte < 4) refill(c.p, c.nbyte);
    if (c.nbyte < 4) {
        reportEnd();
        c.bits = 0;
        c.count = 0;
        c.failed = true;
        return false;
    }
    c.bits = static_cast<uint64_t>(bigEndianWord(c.p)) << 32;
    c.count = 32;
    c.p += 4;
    c.nbyte -= 4;
    return true;
}

}  // namespace

void cursor_top_up_refill(BitCursor& c) {
    refill(c.p, c.nbyte);
    if (c.nbyte >= 4) cursor_top_up(c);
}

uint32_t cursor_uvar_slow(BitCursor& c, uint32_t n) {
    // Quotient: every bit left in the reservoir may be a 0 of it.
    uint32_t value = 0;
    while (c.bits == 0) {
        value += static_cast<uint32_t>(c.count);
        c.count = 0;
        if (!needWord(c)) return 0;
    }
    const int zeros = std::countl_zero(c.bits);
    value += static_cast<uint32_t>(zeros);
    c.bits = (c.bits << zeros) << 1;
    c.count -= zeros + 1;
    // Remainder, across as many words as it takes.
    while (n > static_cast<uint32_t>(c.count)) {
        if (c.count > 0)
            value = shiftIn(value, static_cast<uint32_t>(c.count)) | static_cast<uint32_t>(c.bits >> (64 - c.count));
        n -= static_cast<uint32_t>(c.count);
        c.bits = 0;
        c.count = 0;
        if (!needWord(c)) return 0;
    }
    if (n > 0) {
        value = shiftIn(value, n) | static_cast<uint32_t>(c.bits >> (64 - n));
        c.bits = n >= 64 ? 0 : c.bits << n;
        c.count -= static_cast<int>(n);
    }
    return value;
}

uint32_t word_get() {
    if (nbyteget < 4) refill(getbufp, nbyteget);
    if (nbyteget < 4) {
        reportEnd();
        return 0;
    }
    const uint32_t w = bigEndianWord(getbufp);
    getbufp += 4;
    nbyteget -= 4;
    return w;
}

uint32_t uvar_get(uint32_t n) {
    BitCursor c = cursor_load();
    const uint32_t v = cursor_uvar(c, n);
    cursor_store(c);
    return v;
}

uint32_t ulong_get() {
    const uint32_t n = uvar_get(2);
    return uvar_get(n);
}

int32_t var_get(uint32_t n) {
    BitCursor c = cursor_load();
    const int32_t v = cursor_var(c, n);
    cursor_store(c);
    return v;
}

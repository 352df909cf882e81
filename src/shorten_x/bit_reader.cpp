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

bool cursor_refill_word(BitCursor& c) {
    // The 1 to 3 bytes still unread are dropped: a short chunk only ever
    // comes at the end of the input, so they cannot make up a word.
    const size_t got = std::fread(getbuf, 1, kGetBufSize, rs.fpin);
    c.p = getbuf;
    c.nbyte = static_cast<int>(got);
    if (got < 4) {
        std::printf("premature EOF on compressed stream\n");
        errflag = 1;
        c.word = 0;
        c.failed = true;
        return false;
    }
    return cursor_fetch(c);
}

bool cursor_unary_tail(BitCursor& c, uint32_t& value) {
    // Every unconsumed bit of the current word is a 0 of the quotient.
    uint32_t q = static_cast<uint32_t>(c.nbit);
    c.nbit = 0;
    for (;;) {
        if (!cursor_fetch(c)) return false;
        if (c.word != 0) {
            const int zeros = std::countl_zero(c.word);
            c.nbit = 31 - zeros;
            value = q + static_cast<uint32_t>(zeros);
            return true;
        }
        q += 32;
    }
}

uint32_t cursor_remainder_tail(BitCursor& c, uint32_t value, uint32_t n) {
    while (static_cast<uint32_t>(c.nbit) < n) {
        value = shiftIn(value, static_cast<uint32_t>(c.nbit)) | (c.word & masktab[c.nbit]);
        n -= static_cast<uint32_t>(c.nbit);
        if (!cursor_fetch(c)) return 0;
        c.nbit = 32;
    }
    c.nbit -= static_cast<int>(n);
    return shiftIn(value, n) | ((c.word >> c.nbit) & masktab[n]);
}

uint32_t word_get() {
    BitCursor c = cursor_load();
    const uint32_t w = cursor_fetch(c) ? c.word : 0;
    // The word is handed out, not made current: only the byte position moves.
    getbufp = c.p;
    nbyteget = c.nbyte;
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

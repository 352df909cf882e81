// Bit-stream reader of Shorten streams: 32-bit words, most significant byte
// first, taken from the byte source in large chunks; Rice codes taken out of
// them.
#include "engine/shorten/bit_reader.h"

#include <cstring>
#include <utility>

namespace sndlift::shorten {

namespace {

// value * 2^k modulo 2^32, for any k (a shift by 32 or more gives 0).
inline uint32_t shiftIn(uint32_t value, uint32_t k) { return k >= 32 ? 0 : value << k; }

uint32_t bigEndianWord(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}

}  // namespace

BitReader::BitReader(ByteSource source)
    : source_(std::move(source)), getbuf(new unsigned char[kGetBufSize]), getbufp(getbuf.get()) {}

void BitReader::refill(const unsigned char*& p, int& nbyte) {
    unsigned char* buf = getbuf.get();
    // The bytes still unread (fewer than a word) stay in front of the new ones.
    if (nbyte > 0) std::memmove(buf, p, static_cast<std::size_t>(nbyte));
    std::size_t have = nbyte > 0 ? static_cast<std::size_t>(nbyte) : 0;
    while (have < static_cast<std::size_t>(kGetBufSize) && !sourceEnded_) {
        const std::ptrdiff_t got = source_(buf + have, static_cast<std::size_t>(kGetBufSize) - have);
        if (got <= 0) {
            sourceEnded_ = true;
            break;
        }
        have += static_cast<std::size_t>(got);
        sourceBytes_ += static_cast<uint64_t>(got);
    }
    p = buf;
    nbyte = static_cast<int>(have);
}

int BitReader::byte_get() {
    SNDLIFT_CURSOR_CHECK(!cursorOut_);
    unsigned char b;
    while (!sourceEnded_) {
        const std::ptrdiff_t got = source_(&b, 1);
        if (got <= 0) {
            sourceEnded_ = true;
            break;
        }
        sourceBytes_ += 1;
        return b;
    }
    return -1;
}

// The next word into the empty reservoir, because a code needs its bits;
// false (errflag set) when the input has none.
bool BitReader::needWord(BitCursor& c) {
    if (c.nbyte < 4) refill(c.p, c.nbyte);
    if (c.nbyte < 4) {
        errflag_ = true;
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

void BitReader::cursor_top_up_refill(BitCursor& c) {
    SNDLIFT_CURSOR_CHECK(cursorOut_);
    refill(c.p, c.nbyte);
    if (c.nbyte >= 4) cursor_top_up(*this, c);
}

uint32_t BitReader::cursor_uvar_slow(BitCursor& c, uint32_t n) {
    SNDLIFT_CURSOR_CHECK(cursorOut_);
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

uint32_t BitReader::word_get() {
    SNDLIFT_CURSOR_CHECK(!cursorOut_);
    if (nbyteget < 4) refill(getbufp, nbyteget);
    if (nbyteget < 4) {
        errflag_ = true;
        return 0;
    }
    const uint32_t w = bigEndianWord(getbufp);
    getbufp += 4;
    nbyteget -= 4;
    return w;
}

uint32_t BitReader::uvar_get(uint32_t n) {
    BitCursor c = cursor_load();
    const uint32_t v = cursor_uvar(*this, c, n);
    cursor_store(c);
    return v;
}

uint32_t BitReader::ulong_get() {
    const uint32_t n = uvar_get(2);
    return uvar_get(n);
}

int32_t BitReader::var_get(uint32_t n) {
    BitCursor c = cursor_load();
    const int32_t v = cursor_var(*this, c, n);
    cursor_store(c);
    return v;
}

uint64_t BitReader::bitsConsumed() const {
    SNDLIFT_CURSOR_CHECK(!cursorOut_);
    return position().byteOffset * 8 - static_cast<uint64_t>(nbitget);
}

BitReader::Position BitReader::position() const {
    SNDLIFT_CURSOR_CHECK(!cursorOut_);
    Position at;
    at.byteOffset = sourceBytes_ - static_cast<uint64_t>(nbyteget);
    at.word = gbuffer;
    at.bits = nbitget;
    return at;
}

void BitReader::reposition(const Position& at) {
    SNDLIFT_CURSOR_CHECK(!cursorOut_);
    sourceBytes_ = at.byteOffset;
    sourceEnded_ = false;
    getbufp = getbuf.get();
    nbyteget = 0;
    gbuffer = at.word;
    nbitget = at.bits;
    errflag_ = false;
}

}  // namespace sndlift::shorten

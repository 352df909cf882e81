// Bit-stream reader of Shorten streams, private to the decoder.
//
// Behind its five-byte preamble a Shorten stream is a sequence of 32-bit
// words, each stored most significant byte first, whose bits are consumed
// from the most significant down. Every value in it is a Rice code: a unary
// quotient (zeros ended by a one) followed by n plain bits.
//
// A BitReader holds everything one stream's reading needs: the chunk of
// input last taken from its byte source, the current word and the number of
// its bits not yet consumed. It never prints; when a word is needed and the
// input has fewer than 4 bytes left, the read yields 0 and `errflag` becomes
// true (the unconsumed bits are then zero, so every later read fails too).
//
// The decoder's inner loops do not go through the one-code-at-a-time members
// but through a BitCursor: a copy of the reader's position kept in registers,
// with a 64-bit reservoir that may hold the next word as well. The protocol:
// `cursor_load` takes the position out of the reader, codes are read from the
// cursor, and `cursor_store` gives it back; between the two nothing else may
// touch the reader (it would read a stale position). Debug builds check this:
// every member but the cursor's own slow paths asserts that no cursor is out.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#ifndef NDEBUG
#include <cassert>
#define SNDLIFT_CURSOR_CHECK(cond) assert(cond)
#else
#define SNDLIFT_CURSOR_CHECK(cond) ((void)0)
#endif

namespace sndlift::shorten {

// Where a stream's bytes come from: puts up to `bytes` bytes into `buffer`
// and returns how many (0 at the end of the input; a negative count, a read
// error, ends the input as well). May return fewer than asked at any time.
using ByteSource = std::function<std::ptrdiff_t(void* buffer, std::size_t bytes)>;

// masktab[i] = 2^i - 1: entry 0 is 0, entry 32 has all 32 bits set.
constexpr std::array<uint32_t, 33> mkmasktab() {
    std::array<uint32_t, 33> t{};
    for (int i = 1; i <= 32; ++i) t[static_cast<std::size_t>(i)] = t[static_cast<std::size_t>(i - 1)] * 2 + 1;
    return t;
}
inline constexpr std::array<uint32_t, 33> masktab = mkmasktab();

// The reader's position as the inner loops keep it: the unconsumed bits of
// the current word, possibly followed by the whole next word, in a 64-bit
// reservoir. A word is taken into the reservoir early only while the chunk
// has one to give; the end of the input is reported only when a code needs
// bits that are not there, exactly as word-by-word reading does.
struct BitCursor {
    uint64_t bits;            // unconsumed bits from the top down; 0 below `count`
    int count;                // number of them, 0 to 64
    const unsigned char* p;   // next unread byte of the chunk
    int nbyte;                // unread bytes left in the chunk
    bool failed = false;      // a word was needed and could not be had
};

class BitReader {
public:
    // Bytes asked of the source at a time. Any multiple of 4 decodes the same
    // words; bytes beyond the last whole word are never decoded.
    static constexpr int kGetBufSize = 1 << 16;

    explicit BitReader(ByteSource source);
    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    // One byte taken from the source ahead of the words (the preamble, read
    // byte by byte so that nothing past a byte that does not fit is taken);
    // -1 at the end of the input. Only before the first word is read.
    int byte_get();

    // Each yields 0 on failure, with errflag set.
    uint32_t word_get();
    uint32_t uvar_get(uint32_t n);   // one Rice code with n remainder bits
    uint32_t ulong_get();            // a code with parameter 2 giving the parameter of the next
    int32_t var_get(uint32_t n);     // signed: Rice code with n + 1 bits, low bit the sign

    bool errflag() const { return errflag_; }

    // Bits consumed from the source so far (a byte from byte_get counts 8).
    uint64_t bitsConsumed() const;

    // Where reading stands, enough to take it up again over a source that
    // delivers the stream from `byteOffset` on (counted from the first byte
    // the reader ever took, the preamble's included).
    struct Position {
        uint64_t byteOffset = 0;   // of the first byte behind the current word
        uint32_t word = 0;         // the current word
        int bits = 0;              // its bits not yet consumed
    };
    Position position() const;
    void reposition(const Position& at);

    // The cursor protocol (see the top of this file).
    BitCursor cursor_load() {
        SNDLIFT_CURSOR_CHECK(!cursorOut_);
#ifndef NDEBUG
        cursorOut_ = true;
#endif
        BitCursor c;
        c.count = nbitget;
        c.bits = nbitget ? static_cast<uint64_t>(gbuffer & masktab[static_cast<std::size_t>(nbitget)])
                               << (64 - nbitget)
                         : 0;
        c.p = getbufp;
        c.nbyte = nbyteget;
        return c;
    }

    void cursor_store(const BitCursor& c) {
        SNDLIFT_CURSOR_CHECK(cursorOut_);
#ifndef NDEBUG
        cursorOut_ = false;
#endif
        int count = c.count;
        getbufp = c.p;
        nbyteget = c.nbyte;
        if (count > 32) {
            // The reservoir holds the whole next word behind the current one:
            // it goes back to the chunk, where its bytes still are.
            getbufp -= 4;
            nbyteget += 4;
            count -= 32;
        }
        gbuffer = count ? static_cast<uint32_t>(c.bits >> (64 - count)) : 0;
        nbitget = count;
        if (c.failed) errflag_ = true;
    }

    // Slow paths of the cursor, out of line; called with the cursor out.
    void cursor_top_up_refill(BitCursor& c);
    uint32_t cursor_uvar_slow(BitCursor& c, uint32_t n);

private:
    // Moves the 0 to 3 unread bytes to the front of the chunk and fills the
    // rest from the source; `p`/`nbyte` then describe the chunk.
    void refill(const unsigned char*& p, int& nbyte);
    bool needWord(BitCursor& c);

    ByteSource source_;
    bool sourceEnded_ = false;
    uint64_t sourceBytes_ = 0;   // bytes taken from the source so far

    std::unique_ptr<unsigned char[]> getbuf;   // the chunk last read
    const unsigned char* getbufp;              // its next unread byte
    int nbyteget = 0;                          // unread bytes left in it
    uint32_t gbuffer = 0;                      // the current word
    int nbitget = 0;                           // bits of gbuffer not yet consumed (0..32)
    bool errflag_ = false;                     // true once a needed word could not be had
#ifndef NDEBUG
    bool cursorOut_ = false;
#endif
};

// Appends the next word while the reservoir has room for it and the chunk
// has one; silent at the end of the input.
inline void cursor_top_up(BitReader& r, BitCursor& c) {
    if (c.count > 32) return;
    if (c.nbyte >= 4) {
        const unsigned char* b = c.p;
        const uint32_t w = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                           static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
        c.p += 4;
        c.nbyte -= 4;
        c.bits |= static_cast<uint64_t>(w) << (32 - c.count);
        c.count += 32;
        return;
    }
    // Through a copy, so that the caller's cursor can stay in registers.
    BitCursor t = c;
    r.cursor_top_up_refill(t);
    c = t;
}

inline uint32_t cursor_uvar(BitReader& r, BitCursor& c, uint32_t n) {
    cursor_top_up(r, c);
    if (c.bits != 0) {
        // The quotient's 1 lies in the reservoir; so may the whole code.
        const int zeros = std::countl_zero(c.bits);
        if (static_cast<uint64_t>(zeros) + 1 + n <= static_cast<uint64_t>(c.count)) {
            const uint64_t rest = (c.bits << zeros) << 1;
            c.count -= zeros + 1 + static_cast<int>(n);
            if (n == 0) {
                c.bits = rest;
                return static_cast<uint32_t>(zeros);
            }
            c.bits = rest << n;   // n <= 63 here
            const uint32_t high = n >= 32 ? 0 : static_cast<uint32_t>(zeros) << n;
            return high | static_cast<uint32_t>(rest >> (64 - n));
        }
    }
    BitCursor t = c;
    const uint32_t v = r.cursor_uvar_slow(t, n);
    c = t;
    return v;
}

inline int32_t cursor_var(BitReader& r, BitCursor& c, uint32_t n) {
    // n + 1 remainder bits; n = 2^32 - 1 asks for 2^32 of them, which no
    // stream can hold, and is read as the largest count instead.
    const uint32_t u = cursor_uvar(r, c, n == UINT32_MAX ? n : n + 1);
    return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1)));
}

}  // namespace sndlift::shorten

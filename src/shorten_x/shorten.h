// Shorten decoder internals: the bit-stream reader, the stream decoder's
// helpers and the decoded-sample writer, with the module-level state they
// share. One stream is decoded at a time.
//
// A Shorten stream is "ajkg", a version byte (1 or 2) and then a body of
// 32-bit words, most significant byte first, whose bits are consumed from
// the most significant down. Every value in the body is a Rice code: a
// unary quotient (zeros ended by a one) followed by n plain bits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Shorten sample types, as a stream's header numbers them.
enum : unsigned {
    ST_ULAW_RANK = 0,   // mu-law codes as signed ranks (table ulaw_outward)
    ST_S8 = 1,
    ST_U8 = 2,          // offset 128
    ST_S16_A = 3,
    ST_U16_A = 4,       // offset 32768
    ST_S16_B = 5,
    ST_U16_B = 6,       // offset 32768
    ST_ULAW_LIN = 7,    // mu-law as linear values on 1/8 of the 16-bit scale
    ST_ULAW_RANK2 = 8,  // ranks with a separate negative zero
};

// ---------------------------------------------------------------------------
// Bit-stream reader.

// Bytes read from the input at a time. Any multiple of 4 decodes the same
// words: a short read happens only at the end of the input, where the 1 to 3
// bytes beyond the last whole word are never decoded whatever the chunk size.
constexpr int kGetBufSize = 1 << 16;

extern unsigned char getbuf[kGetBufSize];  // the chunk last read from rs.fpin
extern unsigned char* getbufp;             // next unread byte of getbuf
extern int nbyteget;                       // unread bytes left in getbuf
extern uint32_t gbuffer;                   // the current word
extern int nbitget;                        // bits of gbuffer not yet consumed (0..32)
extern uint32_t masktab[33];               // masktab[i] = 2^i - 1
extern int errflag;                        // 1 once the stream has failed

void mkmasktab();
// Prepares the reader for a new stream (mask table, empty chunk, errflag 0).
void reader_reset();

// Each returns 0 on failure (after "premature EOF on compressed stream");
// callers learn of it from errflag.
uint32_t word_get();
uint32_t uvar_get(uint32_t n);   // one Rice code with n remainder bits
uint32_t ulong_get();            // a code with parameter 2 giving the parameter of the next
int32_t var_get(uint32_t n);     // signed: Rice code with n + 1 bits, low bit the sign

// A copy of the reader's position kept in registers by the decoder's inner
// loops; load it, read codes from it, store it back before anything else
// touches the reader.
struct BitCursor {
    uint32_t word;          // gbuffer
    int nbit;               // nbitget
    unsigned char* p;       // getbufp
    int nbyte;              // nbyteget
    bool failed = false;    // a word was needed and could not be had
};

inline BitCursor cursor_load() { return BitCursor{gbuffer, nbitget, getbufp, nbyteget}; }
inline void cursor_store(const BitCursor& c) {
    gbuffer = c.word;
    nbitget = c.nbit;
    getbufp = c.p;
    nbyteget = c.nbyte;
}

// Slow paths, out of line: refill from the input (or fail), a quotient that
// runs past the current word, a remainder that does.
bool cursor_refill_word(BitCursor& c);
bool cursor_unary_tail(BitCursor& c, uint32_t& value);
uint32_t cursor_remainder_tail(BitCursor& c, uint32_t value, uint32_t n);

// Next word into c.word; false (with the message, errflag set, c.word 0) when
// fewer than 4 bytes can be had.
inline bool cursor_fetch(BitCursor& c) {
    if (c.nbyte >= 4) {
        const unsigned char* b = c.p;
        c.word = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                 static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
        c.p += 4;
        c.nbyte -= 4;
        return true;
    }
    return cursor_refill_word(c);
}

inline uint32_t cursor_uvar(BitCursor& c, uint32_t n) {
    if (c.nbit == 0) {
        if (!cursor_fetch(c)) return 0;
        c.nbit = 32;
    }
    // The unconsumed bits, moved to the top; zero exactly when all are 0 bits.
    const uint32_t rest = c.word << (32 - c.nbit);
    uint32_t value;
    if (rest != 0) {
        const int zeros = std::countl_zero(rest);
        c.nbit -= zeros + 1;
        value = static_cast<uint32_t>(zeros);
    } else {
        if (!cursor_unary_tail(c, value)) return 0;
    }
    if (n == 0) return value;
    if (static_cast<uint32_t>(c.nbit) >= n) {
        // n <= nbit <= 31 here: the whole remainder lies in the current word.
        c.nbit -= static_cast<int>(n);
        return (value << n) | ((c.word >> c.nbit) & masktab[n]);
    }
    return cursor_remainder_tail(c, value, n);
}

inline int32_t cursor_var(BitCursor& c, uint32_t n) {
    // n + 1 remainder bits; n = 2^32 - 1 asks for 2^32 of them, which no
    // stream can hold, and is read as the largest count instead.
    const uint32_t u = cursor_uvar(c, n == UINT32_MAX ? n : n + 1);
    return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1)));
}

// ---------------------------------------------------------------------------
// Stream decoder helpers.

// One allocation: `rows` row handles followed by rows x cols values (zeroed),
// handle i pointing at value i x cols. Null when memory is exhausted.
int32_t** long2d(std::size_t rows, std::size_t cols);

// Sets every entry of the mean rows to the type's initial mean value; for an
// unknown type prints why, sets errflag and sets them to 0.
void init_offset(int32_t** meanRows, std::size_t rows, std::size_t entries, unsigned sampleType);

// Post-processes one decoded block in place by sample type and bit shift.
// Returns 1 (after printing why, errflag set) when a mu-law rank falls
// outside the rank table; the block must not be written then.
int fix_bitshift(int32_t* block, int count, int bitShift, unsigned sampleType);

// ---------------------------------------------------------------------------
// Decoded-sample writer.

extern unsigned char* writebuf;   // gather buffer: the block's output bytes
extern unsigned char* writefub;   // second half of the same block (byte exchange)
extern std::size_t nwritebuf;     // capacity of each half, in bytes

// Points the writer at the two 16384-byte halves of rs.outbuf.
void writer_reset();

// Non-zero (after printing one line) when this stream's values cannot be
// written in the sample size and coding the output announces, or when the
// stream's channel count is not the one the output announces.
int writer_refuses(unsigned sampleType, uint32_t channelCount);

// Writes `count` positions of every channel to rs.fpout in the output layout.
void fwrite_type(int32_t* const* channelValues, unsigned sampleType, int channelCount, int count);

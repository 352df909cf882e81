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

// The reader's position as the decoder's inner loops keep it, in registers:
// the unconsumed bits of the current word, possibly followed by the whole
// next word, in a 64-bit reservoir. Load it from the reader's state, read
// codes from it, store it back before anything else touches the reader.
// A word is taken into the reservoir early only while the input has one to
// give; the end of the input is reported only when a code needs bits that
// are not there, exactly as the word-by-word reading does.
struct BitCursor {
    uint64_t bits;          // unconsumed bits from the top down; 0 below `count`
    int count;              // number of them, 0 to 64
    unsigned char* p;       // getbufp
    int nbyte;              // nbyteget
    bool failed = false;    // a word was needed and could not be had
};

// Inline, so that a cursor that is a local variable never has its address
// taken and lives in registers.
inline BitCursor cursor_load() {
    BitCursor c;
    c.count = nbitget;
    c.bits = nbitget ? static_cast<uint64_t>(gbuffer & masktab[nbitget]) << (64 - nbitget) : 0;
    c.p = getbufp;
    c.nbyte = nbyteget;
    return c;
}

inline void cursor_store(const BitCursor& c) {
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
}

// Slow paths, out of line.
void cursor_top_up_refill(BitCursor& c);
uint32_t cursor_uvar_slow(BitCursor& c, uint32_t n);

// Appends the next word while the reservoir has room for it and the input
// has one; silent at the end of the input.
inline void cursor_top_up(BitCursor& c) {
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
    cursor_top_up_refill(t);
    c = t;
}

inline uint32_t cursor_uvar(BitCursor& c, uint32_t n) {
    cursor_top_up(c);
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
    const uint32_t v = cursor_uvar_slow(t, n);
    c = t;
    return v;
}

inline int32_t cursor_var(BitCursor& c, uint32_t n) {
    // n + 1 remainder bits; n = 2^32 - 1 asks for 2^32 of them, which no
    // stream can hold, and is read as the largest count instead.
    const uint32_t u = cursor_uvar(c, n == UINT32_MAX ? n : n + 1);
    return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1)));
}

// ---------------------------------------------------------------------------
// Stream decoder helpers.

// True: the decoder's inner loops run in their portable build even where
// the processor offers the faster instructions (for comparing the two).
extern bool shorten_portable_loops;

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

// Shorten stream decoder: commands carried out block by block, one group (a
// block of every channel) delivered at a time.
//
// Each channel's row keeps `historyLength` past values in front of its block,
// so predictors index backwards without tests. Version 2 adds a rounding term
// to the means and the predictor sums and keeps the means scaled by the bit
// shift. Sample arithmetic is 32-bit two's complement and wraps (done in
// unsigned arithmetic, which wraps by definition).
#include "engine/shorten/decoder.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "engine/format_line.h"
#include "engine/ulaw_tables/ulaw_tables.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sndlift::shorten {

namespace {

enum : uint32_t {
    CMD_PRED0 = 0,
    CMD_PRED1 = 1,
    CMD_PRED2 = 2,
    CMD_PRED3 = 3,
    CMD_END = 4,
    CMD_BLOCK_LENGTH = 5,
    CMD_BIT_SHIFT = 6,
    CMD_LPC = 7,
    CMD_SILENCE = 8,
};

// Bounds beyond which a header describes no stream that was ever meant to be
// decoded; they keep every allocation a sane size whatever a stream claims.
constexpr uint32_t kMaxChannels = 1024;
constexpr uint32_t kMaxOrder = 1024;
constexpr uint32_t kMaxMeans = 65536;
constexpr unsigned long long kMaxRowValues = 1ULL << 22;   // all channels' rows together

inline int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }

// x / d rounded toward zero, as the division operator rounds, for d > 0. A
// power of two (the usual block length and mean count) takes a shift: a
// negative x is first raised by d - 1, so that the shift, which rounds
// down, rounds toward zero.
inline int32_t divideTowardZero(int32_t x, uint32_t d) {
    if (!std::has_single_bit(d)) return x / static_cast<int32_t>(d);
    const int64_t bias = x < 0 ? static_cast<int64_t>(d) - 1 : 0;
    return static_cast<int32_t>((static_cast<int64_t>(x) + bias) >> std::countr_zero(d));
}

int32_t initialMean(unsigned type) {
    switch (type) {
        case ST_U8: return 128;
        case ST_U16_A:
        case ST_U16_B: return 32768;
        default: return 0;
    }
}

// The polynomial predictor of order 0..3 (order 0 predicts the running
// mean) over the last three values, which ride in registers: each call
// forms the next value from its residual and shifts it into the history.
template <uint32_t Cmd>
struct Predictor {
    uint32_t a, b, d;  // x[i-1], x[i-2], x[i-3]
    uint32_t mean;
    Predictor(const int32_t* x, int32_t m) : a(u32(x[-1])), b(u32(x[-2])), d(u32(x[-3])), mean(u32(m)) {}
    [[gnu::always_inline]] uint32_t next(uint32_t res) {
        uint32_t v;
        if constexpr (Cmd == CMD_PRED0) {
            v = mean + res;
        } else if constexpr (Cmd == CMD_PRED1) {
            v = a + res;
        } else if constexpr (Cmd == CMD_PRED2) {
            v = 2 * a - b + res;
        } else {
            v = 3 * (a - b) + d + res;
        }
        d = b;
        b = a;
        a = v;
        return v;
    }
};

// Residuals over a polynomial predictor. Stops after the sample whose residual
// could not be read; returns the samples formed. The previous values ride in
// registers; x[-3..-1] is the history.
template <uint32_t Cmd>
[[gnu::always_inline]] inline uint32_t polynomialBody(BitReader& r, int32_t* x, uint32_t n, uint32_t width,
                                                      int32_t mean) {
    BitCursor c = r.cursor_load();
    Predictor<Cmd> predict(x, mean);
    uint32_t i = 0;
    while (i < n) {
        x[i++] = wrap(predict.next(u32(cursor_var(r, c, width))));
        if (c.failed) break;
    }
    r.cursor_store(c);
    return i;
}

template <uint32_t Cmd>
uint32_t polynomialBlockPlain(BitReader& r, int32_t* x, uint32_t n, uint32_t width, int32_t mean) {
    return polynomialBody<Cmd>(r, x, n, width, mean);
}

inline uint32_t bigEndianWord(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           static_cast<uint32_t>(b[3]);
}

// The eight bytes at `b` as one number, the first the most significant: the
// stream's bits in the order they are consumed (its words are stored most
// significant byte first).
inline uint64_t bigEndian64(const unsigned char* b) {
    uint64_t v;
    std::memcpy(&v, b, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// `G` codes one after the other into at[0..G-1], each without its own test
// of whether it lay whole in the reservoir.
template <int G, typename Code>
[[gnu::always_inline]] inline void codeRun(Code& code, int32_t* at) {
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) code(at + g);
}

// The same predictor, tuned for residuals narrower than 31 bits. The
// reservoir is filled a byte at a time from one unaligned 8-byte load, which
// leaves 56 to 63 bits in it, and then serves a group of codes without
// another fill: `group` codes whose lengths together normally stay well
// below 56 bits, so that the group's one test, after its last code, of
// whether all of them lay whole in the reservoir is almost never failed
// (a group that fails it is taken again, code by code, up to the code that
// did not lie whole). The chunk is tested once per stretch of
// fills (8 bytes readable at each, at most 7 taken), not per code. A code
// that does not lie whole in what is left of its fill (one with a long
// quotient) and the codes of a chunk running low go the careful way above,
// one at a time; the tuned stretch takes up again behind them.
// K: the plain bits per code when fixed at compile time (0: from `width`).
template <uint32_t Cmd, int K = 0>
[[gnu::always_inline]] inline uint32_t polynomialBodyTuned(BitReader& r, int32_t* x, uint32_t n, uint32_t width,
                                                           int32_t mean) {
    if (width >= 31) return polynomialBody<Cmd>(r, x, n, width, mean);
    BitCursor c = r.cursor_load();
    Predictor<Cmd> predict(x, mean);
    // Each code: `zeros` zeros, a one, then k = width + 1 plain bits (the
    // residual's magnitude and, lowest, its sign).
    const int k = K ? K : static_cast<int>(width) + 1;
    const uint32_t topBit = 1u << k;
    // Codes per fill: a group of average codes takes well below 56 bits,
    // and few enough of them that a group seldom fails its test (which costs
    // the group twice) where long quotients are frequent (as measured on
    // speech and mu-law telephone audio).
    const uint32_t group = k <= 2 ? 8 : k <= 3 ? 6 : k <= 8 ? 4 : k <= 12 ? 3 : k <= 19 ? 2 : 1;
    uint32_t i = 0;
    while (i < n) {
        // Fills the chunk can serve: each reads 8 bytes, takes at most 7;
        // the word read back at the end lies within them as well.
        const int fills = c.nbyte >= 8 ? (c.nbyte - 8) / 7 : 0;
        if (fills > 0 && c.count < 64) {
            // The cursor's form outside (see BitCursor): whole words taken,
            // 0 below `count`. Inside, bits below `count` may be the
            // stream's next ones.
            const unsigned char* const start = c.p;
            uint64_t bits = c.bits;
            int count = c.count;
            const unsigned char* p = c.p;
            for (int f = fills; f > 0 && i < n; --f) {
                bits |= bigEndian64(p) >> count;   // count <= 63 here
                p += (63 - count) >> 3;
                count |= 56;
                // One code into *at whose `zeros` and length `used` are
                // known. Shifts take the low 6 bits of their counts, so that
                // a code not lying whole (which may count 64 zeros, those of
                // an empty reservoir) gives a wrong value but no undefined
                // shift; `count` then goes to 0 or below and tells.
                // The residual comes straight from the code with its one on
                // top: its magnitude is zeros << (k - 1) plus the plain bits
                // but the lowest, its sign the lowest plain bit.
                const auto place = [&](int zeros, int used, int32_t* at) __attribute__((always_inline)) {
                    const uint64_t aligned = bits << (zeros & 63);   // the one on top
                    bits <<= used & 63;
                    count -= used;
                    const uint32_t magnitude = (static_cast<uint32_t>(zeros) << (k - 1)) +
                                               static_cast<uint32_t>(aligned >> (64 - k)) - (topBit >> 1);
                    const uint32_t sign = static_cast<uint32_t>(static_cast<int64_t>(aligned << k) >> 63);
                    *at = wrap(predict.next(magnitude ^ sign));
                };
                // One code, tested first: false, with nothing taken, when it
                // does not lie whole.
                const auto code = [&](int32_t* at) __attribute__((always_inline)) {
                    const int zeros = std::countl_zero(bits);
                    const int used = zeros + k + 1;
                    if (used >= count) [[unlikely]]
                        return false;
                    place(zeros, used, at);
                    return true;
                };
                // One code, untested: a group of them is tested at its end.
                const auto codeBlind = [&](int32_t* at) __attribute__((always_inline)) {
                    const int zeros = std::countl_zero(bits);
                    place(zeros, zeros + k + 1, at);
                };
                bool whole;
                if (n - i >= group) {
                    // `count` only falls, so it stays above 0 after the
                    // group exactly when every code of it lay whole; else
                    // the group is taken again from its start, tested code
                    // by code, up to the one that did not.
                    const uint64_t bitsBefore = bits;
                    const int countBefore = count;
                    int32_t* const at = x + i;
                    switch (group) {
                        case 8: codeRun<8>(codeBlind, at); break;
                        case 6: codeRun<6>(codeBlind, at); break;
                        case 4: codeRun<4>(codeBlind, at); break;
                        case 3: codeRun<3>(codeBlind, at); break;
                        case 2: codeRun<2>(codeBlind, at); break;
                        default: codeRun<1>(codeBlind, at); break;
                    }
                    whole = count > 0;
                    if (whole) {
                        i += group;
                    } else {
                        bits = bitsBefore;
                        count = countBefore;
#if defined(__GNUC__)
                        // Hides that these are the values the untested run
                        // started from: knowing it, the compiler keeps that
                        // run's every step for this rare path, in spills
                        // that slow the common one.
                        asm("" : "+r"(bits), "+r"(count));
#endif
                        predict = Predictor<Cmd>(at, mean);   // from the values before the group
                        for (uint32_t g = 0; g < group && code(x + i); ++g) ++i;
                        whole = false;
                    }
                } else {
                    // The block's last few codes.
                    whole = true;
                    for (; i < n && whole; ++i) whole = code(x + i);
                    if (!whole) --i;
                }
                if (!whole) break;
            }
            // Back to the cursor's form. `consumed` counts the bits taken
            // since `start`, less those of the words the cursor held then.
            const int64_t consumed = 8 * static_cast<int64_t>(p - start) - count;
            if (consumed < 0) {
                // Still inside those words, whose bytes lie before `start`.
                c.count = static_cast<int>(-consumed);
                c.bits = bits & ~(~uint64_t{0} >> c.count);
                c.p = start;
            } else {
                const unsigned char* word = start + 4 * (consumed >> 5);
                const int taken = static_cast<int>(consumed & 31);
                if (taken == 0) {
                    c.bits = 0;
                    c.count = 0;
                } else {
                    c.bits = static_cast<uint64_t>(bigEndianWord(word)) << (32 + taken);
                    c.count = 32 - taken;
                    word += 4;
                }
                c.nbyte -= static_cast<int>(word - start);
                c.p = word;
            }
            if (i == n) break;
        }
        x[i++] = wrap(predict.next(u32(cursor_var(r, c, width))));
        if (c.failed) break;
    }
    r.cursor_store(c);
    return i;
}

// Not under clang, whose run-time CPU test knows no "lzcnt".
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// The tuned loop for processors with a leading-zero count instruction and
// flag-free variable shifts (nearly every x86-64 processor of the last ten
// years); chosen at run time, the plain loop otherwise and with
// DecoderOptions' portableLoops. Built apart for the common residual widths
// (their code lengths then fixed shifts). The stores of a group's values
// stay single: gathering the values in vector registers to store them
// together takes more instructions than it saves.
template <uint32_t Cmd>
__attribute__((target("bmi,bmi2,lzcnt"), optimize("no-tree-slp-vectorize"))) uint32_t
polynomialBlockFast(BitReader& r, int32_t* x, uint32_t n, uint32_t width, int32_t mean) {
    switch (width) {
        case 2: return polynomialBodyTuned<Cmd, 3>(r, x, n, width, mean);
        case 3: return polynomialBodyTuned<Cmd, 4>(r, x, n, width, mean);
        case 4: return polynomialBodyTuned<Cmd, 5>(r, x, n, width, mean);
        case 5: return polynomialBodyTuned<Cmd, 6>(r, x, n, width, mean);
        case 6: return polynomialBodyTuned<Cmd, 7>(r, x, n, width, mean);
        case 7: return polynomialBodyTuned<Cmd, 8>(r, x, n, width, mean);
        default: return polynomialBodyTuned<Cmd>(r, x, n, width, mean);
    }
}

bool fastProcessor() {
    static const bool yes = __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("lzcnt");
    return yes;
}

template <uint32_t Cmd>
uint32_t polynomialBlock(bool portable, BitReader& r, int32_t* x, uint32_t n, uint32_t width, int32_t mean) {
    return (!portable && fastProcessor()) ? polynomialBlockFast<Cmd>(r, x, n, width, mean)
                                          : polynomialBlockPlain<Cmd>(r, x, n, width, mean);
}
#else
// The tuned loop in the compiler's own instructions (so that builds such as
// the fuzzers' exercise it too); the plain one with portableLoops.
template <uint32_t Cmd>
uint32_t polynomialBlock(bool portable, BitReader& r, int32_t* x, uint32_t n, uint32_t width, int32_t mean) {
    return portable ? polynomialBlockPlain<Cmd>(r, x, n, width, mean) : polynomialBodyTuned<Cmd>(r, x, n, width, mean);
}
#endif

// Quantised linear prediction of order p over the block; stops after the
// sample whose residual could not be read.
void lpcBlock(BitReader& r, const int32_t* coef, uint32_t roundingOffset, int32_t* x, uint32_t n, uint32_t width,
              uint32_t p) {
    BitCursor c = r.cursor_load();
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(n); ++i) {
        uint32_t sum = roundingOffset;
        const int32_t* past = x + i - 1;   // x[i-1], x[i-2], ... down to x[i-p]
        for (uint32_t j = 0; j < p; ++j) sum += u32(coef[j]) * u32(past[-static_cast<std::ptrdiff_t>(j)]);
        x[i] = wrap(u32(wrap(sum) >> 5) + u32(cursor_var(r, c, width)));
        if (c.failed) break;
    }
    r.cursor_store(c);
}

bool shiftWithinLimits(uint32_t type, uint32_t shift) {
    const bool rank = type == ST_ULAW_RANK || type == ST_ULAW_RANK2;
    return rank ? shift <= 12 : shift < 32;
}

}  // namespace

int32_t** long2d(std::size_t rows, std::size_t cols) {
    // rows handles and rows x cols values, reckoned without overflow.
    if (rows != 0 && cols > (SIZE_MAX / rows - sizeof(int32_t*)) / sizeof(int32_t)) return nullptr;
    const std::size_t bytes = rows * sizeof(int32_t*) + rows * cols * sizeof(int32_t);
    void* block = std::calloc(1, bytes ? bytes : 1);
    if (!block) return nullptr;
    int32_t** handles = static_cast<int32_t**>(block);
    int32_t* values = reinterpret_cast<int32_t*>(handles + rows);
    for (std::size_t i = 0; i < rows; ++i) handles[i] = values + i * cols;
    return handles;
}

void init_offset(int32_t** meanRows, std::size_t rows, std::size_t entries, unsigned sampleType) {
    if (sampleType > ST_ULAW_RANK2)
        throw StreamError(formatLine("unknown/unsupported sample type: %d", static_cast<int>(sampleType)));
    const int32_t value = initialMean(sampleType);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t e = 0; e < entries; ++e) meanRows[r][e] = value;
}

namespace {

// The rank lookup, one value at a time from `from` on: the exact mapping,
// which stops at the first rank the table lacks.
void mapRanks(int32_t* block, uint32_t from, uint32_t count, int bitShift, bool rank2) {
    const uint8_t* row = ulaw_outward[static_cast<std::size_t>(bitShift)].data();
    for (uint32_t i = from; i < count; ++i) {
        const int32_t v = block[i];
        int column;
        // The range is tested before the column is formed, which would
        // overflow for a rank near the ends of the int range.
        if (!rank2) {
            column = (v < -128 || v > 127) ? -1 : v + 128;
        } else if (v == -1) {
            block[i] = 127;   // the negative zero, outside the table
            continue;
        } else {
            column = (v < -129 || v > 127) ? -1 : v >= 0 ? v + 128 : v + 129;
        }
        if (column < 0) throw StreamError(formatLine("Shorten mu-law rank %d is outside the rank table", v));
        block[i] = row[column];
    }
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// A row of the rank table (256 codes, by column) split for byte shuffles,
// which look up 16 entries at a time: half h (columns 128h..128h+127) as
// eight pieces of 16, piece j stored as its entries XOR those of piece j-1
// (piece 0 as it is), each twice (once per 16-byte lane). The XOR of pieces
// 0..j at an offset o gives the entry 16j + o.
struct RankShuffles {
    alignas(32) std::array<std::array<std::array<uint8_t, 32>, 8>, 2> piece;
};

RankShuffles makeRankShuffles(const uint8_t* row) {
    RankShuffles t{};
    for (std::size_t h = 0; h < 2; ++h)
        for (std::size_t j = 0; j < 8; ++j)
            for (std::size_t o = 0; o < 32; ++o) {
                const std::size_t column = 128 * h + 16 * j + o % 16;
                t.piece[h][j][o] = static_cast<uint8_t>(row[column] ^ (j > 0 ? row[column - 16] : 0));
            }
    return t;
}

// Immutable once made: [bit shift].
const RankShuffles& rankShuffles(int bitShift) {
    static const auto tables = [] {
        std::array<RankShuffles, 13> all{};
        for (std::size_t shift = 0; shift <= 12; ++shift) all[shift] = makeRankShuffles(ulaw_outward[shift].data());
        return all;
    }();
    return tables[static_cast<std::size_t>(bitShift)];
}

// The lowest rank known: -128 for type 0; -129 for type 8, whose negative
// ranks but -1 stand one below their columns. 127 is the highest for both.
template <bool Rank2>
constexpr int32_t kLowestRank = Rank2 ? -129 : -128;

// Loads the 32 ranks at `at` into `v`: true when the table knows them all.
template <bool Rank2>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline bool loadKnownRanks(const int32_t* at, __m256i (&v)[4]) {
    const __m256i low = _mm256_set1_epi32(kLowestRank<Rank2>);
    const __m256i span = _mm256_set1_epi32(127 - kLowestRank<Rank2>);
    __m256i known = _mm256_set1_epi32(-1);
    for (int q = 0; q < 4; ++q) {
        v[q] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 8 * q));
        // Unsigned: a rank below the lowest wraps to a large distance.
        const __m256i distance = _mm256_sub_epi32(v[q], low);
        known = _mm256_and_si256(known, _mm256_cmpeq_epi32(_mm256_max_epu32(distance, span), span));
    }
    return _mm256_movemask_epi8(known) == -1;
}

// 32 ranks a step: tested (all known), turned into their columns of the row,
// narrowed to bytes, looked up in the row by byte shuffles and widened
// again. Returns where it stopped: before the last few values, or at the
// first step holding a rank the table lacks (left unchanged, for the exact
// mapping to report).
template <bool Rank2>
__attribute__((target("avx2"))) uint32_t mapRankSteps(int32_t* block, uint32_t count, const RankShuffles& t) {
    const __m256i toColumn = _mm256_set1_epi32(128);
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i low7 = _mm256_set1_epi8(0x7F);
    const __m256i sixteen = _mm256_set1_epi8(16);
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i v[4];
        if (!loadKnownRanks<Rank2>(block + i, v)) break;
        __m256i column[4];
        for (int q = 0; q < 4; ++q) {
            column[q] = _mm256_add_epi32(v[q], toColumn);
            // Type 8: one more for a negative rank (-1 included, replaced below).
            if constexpr (Rank2) column[q] = _mm256_sub_epi32(column[q], _mm256_srai_epi32(v[q], 31));
        }
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(column[0], column[1]),
                                                  _mm256_packus_epi32(column[2], column[3]));
        // Each half of the row: the XOR of its pieces up to the one holding
        // the column; a shuffle index with its top bit set gives 0, which
        // drops the pieces above.
        __m256i offset = _mm256_and_si256(bytes, low7);
        __m256i lower = _mm256_setzero_si256(), upper = _mm256_setzero_si256();
        for (std::size_t j = 0; j < 8; ++j) {
            const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.piece[0][j].data()));
            const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.piece[1][j].data()));
            lower = _mm256_xor_si256(lower, _mm256_shuffle_epi8(a, offset));
            upper = _mm256_xor_si256(upper, _mm256_shuffle_epi8(b, offset));
            offset = _mm256_sub_epi8(offset, sixteen);
        }
        // The top bit of the column chooses the half. Widened as the
        // narrowing packed, lane by lane, the codes land where their ranks were.
        const __m256i codes = _mm256_blendv_epi8(lower, upper, bytes);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i pairs[2] = {_mm256_unpacklo_epi8(codes, zero), _mm256_unpackhi_epi8(codes, zero)};
        for (int q = 0; q < 4; ++q) {
            const __m256i pair = pairs[q / 2];
            __m256i wide = (q & 1) ? _mm256_unpackhi_epi16(pair, zero) : _mm256_unpacklo_epi16(pair, zero);
            if constexpr (Rank2)   // the negative zero
                wide = _mm256_blendv_epi8(wide, _mm256_set1_epi32(127), _mm256_cmpeq_epi32(v[q], minusOne));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + i + 8 * q), wide);
        }
    }
    return i;
}

// The row of bit shift 0, the shift of nearly every stream, is two straight
// runs: ranks 0..127 are codes 255..128, the negative ranks of type 0
// (-127..-1) codes 0..126 and those of type 8 (-128..-1) codes 0..127 (its
// negative zero -1 landing on 127 with them); only the lowest rank (-128;
// type 8: -129), which the run would make -1, is code 127. So its codes are
// reckoned in place, eight at a time, with the steps and the result of
// mapRankSteps.
template <bool Rank2>
__attribute__((target("avx2"))) uint32_t mapUnshiftedRankSteps(int32_t* block, uint32_t count) {
    const __m256i lowest = _mm256_set1_epi32(kLowestRank<Rank2>);
    const __m256i top = _mm256_set1_epi32(255);
    const __m256i negativeOffset = _mm256_set1_epi32(Rank2 ? 128 : 127);
    const __m256i middle = _mm256_set1_epi32(127);
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i v[4];
        if (!loadKnownRanks<Rank2>(block + i, v)) break;
        for (int q = 0; q < 4; ++q) {
            const __m256i negative = _mm256_srai_epi32(v[q], 31);
            __m256i code = _mm256_blendv_epi8(_mm256_sub_epi32(top, v[q]), _mm256_add_epi32(v[q], negativeOffset),
                                              negative);
            code = _mm256_blendv_epi8(code, middle, _mm256_cmpeq_epi32(v[q], lowest));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + i + 8 * q), code);
        }
    }
    return i;
}

bool avx2Processor() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// The wrapping sum of a block, eight values a step in each of four sums
// (one sum would wait on its own additions).
__attribute__((target("avx2"))) uint32_t blockSumAvx2(const int32_t* x, uint32_t n) {
    __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                       _mm256_setzero_si256()};
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int q = 0; q < 4; ++q)
            sums[q] = _mm256_add_epi32(sums[q], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + 8 * q)));
    const __m256i all = _mm256_add_epi32(_mm256_add_epi32(sums[0], sums[1]), _mm256_add_epi32(sums[2], sums[3]));
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
    uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(half));
    for (; i < n; ++i) sum += u32(x[i]);
    return sum;
}
#endif

// The wrapping sum of a block (the AVX2 build unless `portable`).
uint32_t blockSum(const int32_t* x, uint32_t n, bool portable) {
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    if (!portable && avx2Processor()) return blockSumAvx2(x, n);
#else
    (void)portable;
#endif
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += u32(x[i]);
    return sum;
}

}  // namespace

void fix_bitshift(int32_t* block, uint32_t count, int bitShift, unsigned sampleType, bool portable) {
    if (sampleType == ST_ULAW_RANK || sampleType == ST_ULAW_RANK2) {
        const bool rank2 = sampleType == ST_ULAW_RANK2;
        uint32_t from = 0;
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
        if (!portable && avx2Processor()) {
            if (bitShift == 0)
                from = rank2 ? mapUnshiftedRankSteps<true>(block, count) : mapUnshiftedRankSteps<false>(block, count);
            else
                from = rank2 ? mapRankSteps<true>(block, count, rankShuffles(bitShift))
                             : mapRankSteps<false>(block, count, rankShuffles(bitShift));
        }
#else
        (void)portable;
#endif
        mapRanks(block, from, count, bitShift, rank2);
    } else if (bitShift != 0) {
        for (uint32_t i = 0; i < count; ++i) block[i] = wrap(u32(block[i]) << bitShift);
    }
}

void Decoder::FreeRows::operator()(int32_t** p) const { std::free(p); }

Decoder::Decoder(ByteSource source, DecoderOptions options) : reader_(std::move(source)), options_(options) {}

Decoder::~Decoder() = default;

void Decoder::failStream(std::string text) {
    failure_ = std::move(text);
    throw StreamError(failure_);
}

void Decoder::checkFailed() const {
    if (!failure_.empty()) throw StreamError(failure_);
}

const StreamHeader& Decoder::readHeader() {
    checkFailed();
    if (stage_ != Stage::Fresh) return header_;
    // Preamble, byte by byte; nothing past the first byte that does not fit.
    static const char magic[] = "ajkg";
    for (int i = 0; i < 4; ++i)
        if (reader_.byte_get() != magic[i]) failStream(kNotShorten);
    header_.version = reader_.byte_get();
    if (header_.version != 1 && header_.version != 2) failStream(kNotShorten);

    StreamHeader& h = header_;
    h.sampleType = reader_.ulong_get();
    if (reader_.errflag()) failStream(kPrematureEof);
    if (static_cast<int32_t>(h.sampleType) > 8)
        failStream(formatLine("Input contains shortened sample-type %d; can't handle it", static_cast<int>(h.sampleType)));
    uint32_t* fields[] = {&h.channelCount, &h.blockLength, &h.maxOrder, &h.meanCount, &h.skipCount};
    for (uint32_t* f : fields) {
        *f = reader_.ulong_get();
        if (reader_.errflag()) failStream(kPrematureEof);
    }

    // Header values that no array of the decoder could serve.
    if (h.channelCount == 0) failStream("Shorten stream has no channels");
    const unsigned long long history = h.maxOrder > 3 ? h.maxOrder : 3;
    const unsigned long long means = h.meanCount > 0 ? h.meanCount : 1;
    if (h.channelCount > kMaxChannels || h.maxOrder > kMaxOrder || h.meanCount > kMaxMeans ||
        h.channelCount * (h.blockLength + history) + h.channelCount * means > kMaxRowValues)
        failStream(formatLine("Shorten stream header out of range: %u channels, block length %u, LPC order %u, %u means",
                    h.channelCount, h.blockLength, h.maxOrder, h.meanCount));
    stage_ = Stage::Header;
    return header_;
}

void Decoder::readSkipBytes(const SkipSink& sink) {
    checkFailed();
    if (stage_ == Stage::Fresh) readHeader();
    if (stage_ != Stage::Header) return;
    uint8_t piece[4096];
    std::size_t held = 0;
    const auto handOver = [&] {
        if (sink && held > 0) sink(piece, held);
        held = 0;
    };
    for (uint32_t k = 0; k < header_.skipCount; ++k) {
        const uint32_t byte = reader_.uvar_get(7);
        if (reader_.errflag() || byte > 255) {
            handOver();
            if (reader_.errflag()) failStream(kPrematureEof);
            failStream(formatLine("Shorten skip byte %u is above 255", byte));
        }
        piece[held++] = static_cast<uint8_t>(byte);
        if (held == sizeof piece) handOver();
    }
    handOver();
    setUp();
}

void Decoder::setUp() {
    const StreamHeader& h = header_;
    historyLength_ = static_cast<int>(h.maxOrder > 3 ? h.maxOrder : 3);
    const std::size_t means = h.meanCount > 0 ? h.meanCount : 1;
    sampleRows_.reset(long2d(h.channelCount, h.blockLength + static_cast<std::size_t>(historyLength_)));
    meanRows_.reset(long2d(h.channelCount, means));
    if (!sampleRows_ || !meanRows_) throw std::bad_alloc();
    rowsAtBlock_.resize(h.channelCount);
    for (uint32_t c = 0; c < h.channelCount; ++c) rowsAtBlock_[c] = sampleRows_.get()[c] + historyLength_;
    rows_ = rowsAtBlock_.data();
    coefficients_.assign(h.maxOrder, 0);
    meanHead_.assign(h.channelCount, 0);
    meanSum_.assign(h.channelCount, 0);
    blockLength_ = h.blockLength;
    roundingOffset_ = h.version == 2 ? 32 : 0;
    try {
        init_offset(meanRows_.get(), h.channelCount, means, h.sampleType);
    } catch (const StreamError& e) {
        failStream(e.what());
    }
    for (uint32_t c = 0; c < h.channelCount; ++c) meanSum_[c] = u32(meanRows_.get()[c][0]) * h.meanCount;
    stage_ = Stage::Commands;
}

// The channel's mean for commands 0 and 7.
int32_t Decoder::channelMean(uint32_t c) const {
    const uint32_t count = header_.meanCount;
    if (count == 0) return meanRows_.get()[c][0];
    uint32_t sum = meanSum_[c];
    if (header_.version == 2) sum += count / 2;
    int32_t m = divideTowardZero(wrap(sum), count);
    if (header_.version == 2 && bitShift_ > 0) m >>= bitShift_;
    return m;
}

void Decoder::pushMean(uint32_t c, const int32_t* x, uint32_t n) {
    uint32_t sum = blockSum(x, n, options_.portableLoops);
    if (header_.version == 2) sum += n / 2;
    int32_t q = divideTowardZero(wrap(sum), n);
    if (header_.version == 2) q = wrap(u32(q) << bitShift_);
    int32_t* e = meanRows_.get()[c];
    uint32_t& head = meanHead_[c];
    meanSum_[c] += u32(q) - u32(e[head]);
    e[head] = q;
    if (++head == header_.meanCount) head = 0;
}

void Decoder::decodeBlock(uint32_t cmd, uint32_t c) {
    int32_t* x = rows_[c];
    const uint32_t n = blockLength_;
    uint32_t width = 0;
    if (cmd != CMD_SILENCE) {
        width = reader_.uvar_get(3);
        if (reader_.errflag()) failStream(kPrematureEof);
    }
    const int32_t mean = (cmd == CMD_PRED0 || cmd == CMD_LPC) ? channelMean(c) : 0;
    const bool portable = options_.portableLoops;

    switch (cmd) {
        case CMD_PRED0: polynomialBlock<CMD_PRED0>(portable, reader_, x, n, width, mean); break;
        case CMD_PRED1: polynomialBlock<CMD_PRED1>(portable, reader_, x, n, width, mean); break;
        case CMD_PRED2: polynomialBlock<CMD_PRED2>(portable, reader_, x, n, width, mean); break;
        case CMD_PRED3: polynomialBlock<CMD_PRED3>(portable, reader_, x, n, width, mean); break;
        case CMD_SILENCE: std::memset(x, 0, n * sizeof(int32_t)); break;
        case CMD_LPC: {
            const uint32_t p = reader_.uvar_get(2);
            if (reader_.errflag()) failStream(kPrematureEof);
            if (p > header_.maxOrder)
                failStream(formatLine("Shorten LPC order %u is above the stream's largest order %u", p, header_.maxOrder));
            for (uint32_t j = 0; j < p; ++j) coefficients_[j] = reader_.var_get(5);
            if (reader_.errflag()) failStream(kPrematureEof);
            for (std::ptrdiff_t k = 1; k <= static_cast<std::ptrdiff_t>(p); ++k) x[-k] = wrap(u32(x[-k]) - u32(mean));
            lpcBlock(reader_, coefficients_.data(), roundingOffset_, x, n, width, p);
            if (mean != 0 && !reader_.errflag())
                for (uint32_t i = 0; i < n; ++i) x[i] = wrap(u32(x[i]) + u32(mean));
            break;
        }
    }
    if (reader_.errflag()) failStream(kPrematureEof);

    if (header_.meanCount > 0) {
        if (n == 0) failStream("Shorten block of length 0 cannot be averaged into the running mean");
        pushMean(c, x, n);
    }
    // The history keeps the channel's last historyLength values, also when
    // the block is shorter than the history.
    std::memmove(x - historyLength_, x - historyLength_ + n, static_cast<std::size_t>(historyLength_) * sizeof(int32_t));
    try {
        fix_bitshift(x, n, bitShift_, header_.sampleType, options_.portableLoops);
    } catch (const StreamError& e) {
        failStream(e.what());
    }
}

bool Decoder::nextGroup() {
    checkFailed();
    if (stage_ == Stage::Fresh || stage_ == Stage::Header) readSkipBytes();
    if (stage_ == Stage::Ended) return false;
    // Groups always end with the last channel, so a call starts at channel 0.
    uint32_t channel = 0;
    for (;;) {
        const uint32_t cmd = reader_.uvar_get(2);
        if (reader_.errflag()) failStream(kPrematureEof);
        switch (cmd) {
            case CMD_END: stage_ = Stage::Ended; return false;
            case CMD_PRED0:
            case CMD_PRED1:
            case CMD_PRED2:
            case CMD_PRED3:
            case CMD_LPC:
            case CMD_SILENCE:
                decodeBlock(cmd, channel);
                if (++channel == header_.channelCount) {
                    groupLength_ = blockLength_;
                    frames_ += blockLength_;
                    return true;
                }
                break;
            case CMD_BLOCK_LENGTH: {
                const uint32_t n = reader_.ulong_get();
                if (reader_.errflag()) failStream(kPrematureEof);
                if (n > header_.blockLength)
                    failStream(formatLine("Shorten block length %u is above the stream's initial %u", n, header_.blockLength));
                blockLength_ = n;
                break;
            }
            case CMD_BIT_SHIFT: {
                const uint32_t shift = reader_.uvar_get(2);
                if (reader_.errflag()) failStream(kPrematureEof);
                if (!shiftWithinLimits(header_.sampleType, shift))
                    failStream(formatLine("Shorten bit shift %u is out of range for sample type %u", shift, header_.sampleType));
                bitShift_ = static_cast<int>(shift);
                break;
            }
            default: failStream(formatLine("sanity check fails trying to decode function %d", static_cast<int>(cmd)));
        }
    }
}

Decoder::Checkpoint Decoder::checkpoint() const {
    Checkpoint cp;
    cp.at = reader_.position();
    cp.frames = frames_;
    cp.blockLength = blockLength_;
    cp.bitShift = bitShift_;
    if (stage_ == Stage::Commands) {
        const std::size_t channels = header_.channelCount;
        const std::size_t rowLength = header_.blockLength + static_cast<std::size_t>(historyLength_);
        const std::size_t means = header_.meanCount > 0 ? header_.meanCount : 1;
        const int32_t* samples = sampleRows_.get()[0];
        const int32_t* meanValues = meanRows_.get()[0];
        cp.sampleValues.assign(samples, samples + channels * rowLength);
        cp.meanValues.assign(meanValues, meanValues + channels * means);
        cp.meanHeads = meanHead_;
        cp.meanSums = meanSum_;
    }
    return cp;
}

void Decoder::restore(const Checkpoint& cp) {
    reader_.reposition(cp.at);
    frames_ = cp.frames;
    blockLength_ = cp.blockLength;
    bitShift_ = cp.bitShift;
    groupLength_ = 0;
    failure_.clear();
    if (!cp.sampleValues.empty()) {
        std::memcpy(sampleRows_.get()[0], cp.sampleValues.data(), cp.sampleValues.size() * sizeof(int32_t));
        std::memcpy(meanRows_.get()[0], cp.meanValues.data(), cp.meanValues.size() * sizeof(int32_t));
        meanHead_ = cp.meanHeads;
        meanSum_ = cp.meanSums;
        stage_ = Stage::Commands;
    }
}

}  // namespace sndlift::shorten

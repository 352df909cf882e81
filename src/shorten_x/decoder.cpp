// Shorten stream decoder: the data part of a compressed SPHERE file, decoded
// block by block and written one group (a block of every channel) at a time.
//
// Stream: "ajkg", a version byte (1 or 2), then in Rice codes a header of six
// self-sized values (sample type, channels, block length, largest LPC order,
// number of block means averaged into a channel's mean, skip-byte count),
// the skip bytes (copied to the output ahead of the samples) and commands:
//
//   0..3  block: residuals over a polynomial predictor of order 0..3
//         (order 0 predicts the channel's running mean)
//   4     end of stream
//   5     new block length         6  new bit shift
//   7     block: quantised linear prediction (coefficients in 1/32 units)
//   8     block of silence
//
// Each channel's row keeps `historyLength` past values in front of its block,
// so predictors index backwards without tests. Version 2 adds a rounding term
// to the means and the predictor sums and keeps the means scaled by the bit
// shift. Sample arithmetic is 32-bit two's complement and wraps (done in
// unsigned arithmetic, which wraps by definition).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "shorten_x/shorten.h"
#include "sndlift.h"
#include "ulaw_tables.h"

bool shorten_portable_loops = false;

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

int32_t initialMean(unsigned type) {
    switch (type) {
        case ST_U8: return 128;
        case ST_U16_A:
        case ST_U16_B: return 32768;
        default: return 0;
    }
}

// Per-channel running mean over the last meanCount block means. The entries
// form a ring, oldest at `head`; `sum` is their 32-bit wrapping sum, which is
// what averaging them one by one gives.
struct MeanRing {
    uint32_t sum = 0;
    uint32_t head = 0;
};

struct Stream {
    int version = 0;
    uint32_t sampleType = 0, channelCount = 0, blockLength = 0, maxOrder = 0, meanCount = 0, skipCount = 0;
    uint32_t initialBlockLength = 0;
    int historyLength = 0;
    uint32_t roundingOffset = 0;
    int bitShift = 0;
    int32_t** sampleRows = nullptr;   // handles moved to x[0] of each row
    int32_t** meanRows = nullptr;
    std::vector<MeanRing> rings;
    std::vector<int32_t> coefficients;

    ~Stream() {
        std::free(sampleRows);
        std::free(meanRows);
    }
};

[[noreturn]] void outOfMemory() { fatal("Not enough memory for the Shorten decoder's rows\n"); }

// The channel's mean for commands 0 and 7.
int32_t channelMean(const Stream& s, uint32_t c) {
    if (s.meanCount == 0) return s.meanRows[c][0];
    uint32_t sum = s.rings[c].sum;
    if (s.version == 2) sum += s.meanCount / 2;
    int32_t m = wrap(sum) / static_cast<int32_t>(s.meanCount);
    if (s.version == 2 && s.bitShift > 0) m >>= s.bitShift;
    return m;
}

void pushMean(Stream& s, uint32_t c, const int32_t* x, uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += u32(x[i]);
    if (s.version == 2) sum += n / 2;
    int32_t q = wrap(sum) / static_cast<int32_t>(n);
    if (s.version == 2) q = wrap(u32(q) << s.bitShift);
    MeanRing& r = s.rings[c];
    int32_t* e = s.meanRows[c];
    r.sum += u32(q) - u32(e[r.head]);
    e[r.head] = q;
    if (++r.head == s.meanCount) r.head = 0;
}

// Residuals over a polynomial predictor. Stops after the sample whose residual
// could not be read (formed with residual 0); returns the samples formed.
// The previous values ride in registers; x[-3..-1] is the history.
template <uint32_t Cmd>
[[gnu::always_inline]] inline uint32_t polynomialBody(int32_t* x, uint32_t n, uint32_t width, int32_t mean) {
    BitCursor c = cursor_load();
    uint32_t a = u32(x[-1]), b = u32(x[-2]), d = u32(x[-3]);   // x[i-1], x[i-2], x[i-3]
    uint32_t i = 0;
    while (i < n) {
        const uint32_t r = u32(cursor_var(c, width));
        uint32_t v;
        if constexpr (Cmd == CMD_PRED0) {
            v = u32(mean) + r;
        } else if constexpr (Cmd == CMD_PRED1) {
            v = a + r;
        } else if constexpr (Cmd == CMD_PRED2) {
            v = 2 * a - b + r;
        } else {
            v = 3 * (a - b) + d + r;
        }
        d = b;
        b = a;
        a = v;
        x[i++] = wrap(v);
        if (c.failed) break;
    }
    cursor_store(c);
    return i;
}

template <uint32_t Cmd>
uint32_t polynomialBlockPlain(int32_t* x, uint32_t n, uint32_t width, int32_t mean) {
    return polynomialBody<Cmd>(x, n, width, mean);
}

// Not under clang, whose run-time CPU test knows no "lzcnt".
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// The same loop for processors with a leading-zero count instruction and
// flag-free variable shifts (nearly every x86-64 processor of the last ten
// years); chosen at run time.
template <uint32_t Cmd>
__attribute__((target("bmi,bmi2,lzcnt"))) uint32_t polynomialBlockFast(int32_t* x, uint32_t n, uint32_t width,
                                                                         int32_t mean) {
    return polynomialBody<Cmd>(x, n, width, mean);
}

bool fastProcessor() {
    static const bool yes = __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("lzcnt");
    return yes && !shorten_portable_loops;
}

template <uint32_t Cmd>
uint32_t polynomialBlock(int32_t* x, uint32_t n, uint32_t width, int32_t mean) {
    return fastProcessor() ? polynomialBlockFast<Cmd>(x, n, width, mean) : polynomialBlockPlain<Cmd>(x, n, width, mean);
}
#else
template <uint32_t Cmd>
uint32_t polynomialBlock(int32_t* x, uint32_t n, uint32_t width, int32_t mean) {
    return polynomialBlockPlain<Cmd>(x, n, width, mean);
}
#endif

// Quantised linear prediction of order p over the block; every residual is
// read even after a failure, so the rest of the block holds predictions.
void lpcBlock(const Stream& s, int32_t* x, uint32_t n, uint32_t width, uint32_t p) {
    const int32_t* coef = s.coefficients.data();
    BitCursor c = cursor_load();
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(n); ++i) {
        uint32_t sum = s.roundingOffset;
        const int32_t* past = x + i - 1;   // x[i-1], x[i-2], ... down to x[i-p]
        for (uint32_t j = 0; j < p; ++j) sum += u32(coef[j]) * u32(past[-static_cast<std::ptrdiff_t>(j)]);
        x[i] = wrap(u32(wrap(sum) >> 5) + u32(cursor_var(c, width)));
    }
    cursor_store(c);
}

// One block command for channel `c`. Returns false when the block was
// abandoned (nothing of it is kept, the channel does not advance).
bool decodeBlock(Stream& s, uint32_t cmd, uint32_t c) {
    int32_t* x = s.sampleRows[c];
    const uint32_t n = s.blockLength;
    uint32_t width = 0;
    if (cmd != CMD_SILENCE) {
        width = uvar_get(3);
        if (errflag) return false;
    }
    const int32_t mean = (cmd == CMD_PRED0 || cmd == CMD_LPC) ? channelMean(s, c) : 0;

    // Samples formed; the rest of a cut-short block is never decoded and is 0.
    uint32_t formed = n;
    switch (cmd) {
        case CMD_PRED0: formed = polynomialBlock<CMD_PRED0>(x, n, width, mean); break;
        case CMD_PRED1: formed = polynomialBlock<CMD_PRED1>(x, n, width, mean); break;
        case CMD_PRED2: formed = polynomialBlock<CMD_PRED2>(x, n, width, mean); break;
        case CMD_PRED3: formed = polynomialBlock<CMD_PRED3>(x, n, width, mean); break;
        case CMD_SILENCE: std::memset(x, 0, n * sizeof(int32_t)); break;
        case CMD_LPC: {
            const uint32_t p = uvar_get(2);
            if (errflag) {
                formed = 0;
                break;
            }
            if (p > s.maxOrder) {
                std::printf("Shorten LPC order %u is above the stream's largest order %u\n", p, s.maxOrder);
                errflag = 1;
                return false;
            }
            for (uint32_t j = 0; j < p; ++j) s.coefficients[j] = var_get(5);
            for (std::ptrdiff_t k = 1; k <= static_cast<std::ptrdiff_t>(p); ++k) x[-k] = wrap(u32(x[-k]) - u32(mean));
            lpcBlock(s, x, n, width, p);
            if (mean != 0)
                for (uint32_t i = 0; i < n; ++i) x[i] = wrap(u32(x[i]) + u32(mean));
            break;
        }
    }
    if (formed < n) std::memset(x + formed, 0, (n - formed) * sizeof(int32_t));

    if (s.meanCount > 0) {
        if (n == 0) {
            std::printf("Shorten block of length 0 cannot be averaged into the running mean\n");
            errflag = 1;
            return false;
        }
        pushMean(s, c, x, n);
    }
    // The history keeps the channel's last historyLength values, also when
    // the block is shorter than the history.
    std::memmove(x - s.historyLength, x - s.historyLength + n, static_cast<size_t>(s.historyLength) * sizeof(int32_t));
    if (fix_bitshift(x, static_cast<int>(n), s.bitShift, s.sampleType) != 0) return false;
    if (c == s.channelCount - 1)
        fwrite_type(s.sampleRows, s.sampleType, static_cast<int>(s.channelCount), static_cast<int>(n));
    return true;
}

// Header values that no array of the decoder could serve; one line, result 1.
bool headerWithinLimits(const Stream& s) {
    if (s.channelCount == 0) {
        std::printf("Shorten stream has no channels\n");
        return false;
    }
    const unsigned long long history = s.maxOrder > 3 ? s.maxOrder : 3;
    const unsigned long long means = s.meanCount > 0 ? s.meanCount : 1;
    if (s.channelCount > kMaxChannels || s.maxOrder > kMaxOrder || s.meanCount > kMaxMeans ||
        s.channelCount * (s.blockLength + history) + s.channelCount * means > kMaxRowValues) {
        std::printf("Shorten stream header out of range: %u channels, block length %u, LPC order %u, %u means\n",
                    s.channelCount, s.blockLength, s.maxOrder, s.meanCount);
        return false;
    }
    return true;
}

bool shiftWithinLimits(const Stream& s, uint32_t shift) {
    const bool rank = s.sampleType == ST_ULAW_RANK || s.sampleType == ST_ULAW_RANK2;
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
    int32_t value = 0;
    if (sampleType > ST_ULAW_RANK2) {
        std::printf("unknown/unsupported sample type: %d\n", static_cast<int>(sampleType));
        errflag = 1;
    } else {
        value = initialMean(sampleType);
    }
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t e = 0; e < entries; ++e) meanRows[r][e] = value;
}

int fix_bitshift(int32_t* block, int count, int bitShift, unsigned sampleType) {
    if (sampleType == ST_ULAW_RANK || sampleType == ST_ULAW_RANK2) {
        const uint8_t* row = ulaw_outward[static_cast<size_t>(bitShift)].data();
        const bool rank2 = sampleType == ST_ULAW_RANK2;
        for (int i = 0; i < count; ++i) {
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
            if (column < 0) {
                std::printf("Shorten mu-law rank %d is outside the rank table\n", v);
                errflag = 1;
                return 1;
            }
            block[i] = row[column];
        }
    } else if (bitShift != 0) {
        for (int i = 0; i < count; ++i) block[i] = wrap(u32(block[i]) << bitShift);
    }
    return 0;
}

int shortenXtract() {
    // Preamble, byte by byte; nothing past the first byte that does not fit.
    static const char magic[] = "ajkg";
    for (int i = 0; i < 4; ++i) {
        if (std::getc(rs.fpin) != magic[i]) {
            std::printf("Can't interpret input as usable shortened data\n");
            return 1;
        }
    }
    Stream s;
    s.version = std::getc(rs.fpin);
    if (s.version != 1 && s.version != 2) {
        std::printf("Can't interpret input as usable shortened data\n");
        return 1;
    }

    reader_reset();
    writer_reset();

    s.sampleType = ulong_get();
    if (errflag) return 1;
    if (static_cast<int32_t>(s.sampleType) > 8) {
        std::printf("Input contains shortened sample-type %d; can't handle it\n", static_cast<int>(s.sampleType));
        return 1;
    }
    uint32_t* fields[] = {&s.channelCount, &s.blockLength, &s.maxOrder, &s.meanCount, &s.skipCount};
    for (uint32_t* f : fields) {
        *f = ulong_get();
        if (errflag) return 1;
    }
    s.initialBlockLength = s.blockLength;
    if (!headerWithinLimits(s)) return 1;
    // A type of 2^31 or more is reported by init_offset, after the skip bytes.
    if (s.sampleType <= ST_ULAW_RANK2 && writer_refuses(s.sampleType, s.channelCount)) return 1;

    for (uint32_t k = 0; k < s.skipCount; ++k) {
        const uint32_t byte = uvar_get(7);
        if (errflag) return 1;
        if (byte > 255 || std::putc(static_cast<int>(byte), rs.fpout) != static_cast<int>(byte))
            fatal("write failed during uncompression\n");
    }

    s.historyLength = static_cast<int>(s.maxOrder > 3 ? s.maxOrder : 3);
    const std::size_t means = s.meanCount > 0 ? s.meanCount : 1;
    s.sampleRows = long2d(s.channelCount, s.blockLength + static_cast<std::size_t>(s.historyLength));
    s.meanRows = long2d(s.channelCount, means);
    if (!s.sampleRows || !s.meanRows) outOfMemory();
    try {
        s.rings.assign(s.channelCount, MeanRing{});
        s.coefficients.assign(s.maxOrder, 0);
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    for (uint32_t c = 0; c < s.channelCount; ++c) s.sampleRows[c] += s.historyLength;
    s.roundingOffset = s.version == 2 ? 32 : 0;
    init_offset(s.meanRows, s.channelCount, means, s.sampleType);
    if (errflag) return 1;
    for (uint32_t c = 0; c < s.channelCount; ++c) s.rings[c].sum = u32(s.meanRows[c][0]) * s.meanCount;

    uint32_t channel = 0;
    for (;;) {
        const uint32_t cmd = uvar_get(2);
        if (cmd == CMD_END || errflag) break;
        switch (cmd) {
            case CMD_PRED0:
            case CMD_PRED1:
            case CMD_PRED2:
            case CMD_PRED3:
            case CMD_LPC:
            case CMD_SILENCE:
                if (decodeBlock(s, cmd, channel)) channel = (channel + 1) % s.channelCount;
                break;
            case CMD_BLOCK_LENGTH: {
                const uint32_t n = ulong_get();
                if (errflag) break;
                if (n > s.initialBlockLength) {
                    std::printf("Shorten block length %u is above the stream's initial %u\n", n, s.initialBlockLength);
                    errflag = 1;
                } else {
                    s.blockLength = n;
                }
                break;
            }
            case CMD_BIT_SHIFT: {
                const uint32_t shift = uvar_get(2);
                if (errflag) break;
                if (!shiftWithinLimits(s, shift)) {
                    std::printf("Shorten bit shift %u is out of range for sample type %u\n", shift, s.sampleType);
                    errflag = 1;
                } else {
                    s.bitShift = static_cast<int>(shift);
                }
                break;
            }
            default:
                std::printf("sanity check fails trying to decode function %d\n", static_cast<int>(cmd));
                errflag = 1;
                break;
        }
    }
    return errflag;
}

// Block kernels in their builds: the portable reference loops, the
// specialised loops, and on x86-64 the specialised loops compiled once more
// for AVX2 with mu-law encoding in AVX2 instructions, chosen at run time
// when the processor has it.
#include "engine/kernels.h"

#include <bit>
#include <cstring>
#include <limits>

#include "engine/ulaw_tables/pcm2ulaw.h"

namespace sndlift::kernels {

namespace {

inline uint16_t load16(const unsigned char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint16_t byteswap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// ---------------------------------------------------------------------------
// Portable build: one sample at a time, as plainly as it can be said.

namespace plain {

void swap16(unsigned char* data, std::size_t pairs) {
    for (std::size_t i = 0; i < pairs; ++i) {
        const unsigned char a = data[2 * i];
        data[2 * i] = data[2 * i + 1];
        data[2 * i + 1] = a;
    }
}

void extractChannel(const unsigned char* in, unsigned char* out, std::size_t frames, std::size_t width,
                    std::size_t channels, std::size_t channel) {
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t b = 0; b < width; ++b) out[f * width + b] = in[(f * channels + channel) * width + b];
}

void linear16ToUlaw(const unsigned char* in, unsigned char* out, std::size_t samples, bool swapped) {
    for (std::size_t i = 0; i < samples; ++i) {
        uint16_t v = load16(in + 2 * i);
        if (swapped) v = byteswap16(v);
        out[i] = static_cast<unsigned char>(pcm2ulaw(static_cast<int16_t>(v)));
    }
}

void lowBytes(const std::int32_t* const* rows, std::size_t channels, std::size_t first, std::size_t count,
              unsigned char* out) {
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<unsigned char>(rows[c][first + i] & 0xFF);
}

}  // namespace plain

// ---------------------------------------------------------------------------
// Specialised loops. Inlined into each build below, so that every build
// compiles them for its own instruction set.

#define SNDLIFT_KERNEL [[gnu::always_inline]] inline

SNDLIFT_KERNEL void swap16Body(unsigned char* data, std::size_t pairs) {
    // Whole values through memcpy: the compiler turns this into vector shifts.
    for (std::size_t i = 0; i < pairs; ++i) {
        const uint16_t v = byteswap16(load16(data + 2 * i));
        std::memcpy(data + 2 * i, &v, 2);
    }
}

// A fixed width and channel count: every copy is one load and one store.
// Apart buffers let the compiler vectorise.
template <std::size_t W, std::size_t C>
SNDLIFT_KERNEL void extractApart(const unsigned char* __restrict src, unsigned char* __restrict out, std::size_t frames,
                                 std::size_t stride) {
    const std::size_t step = C ? C * W : stride;
    for (std::size_t f = 0; f < frames; ++f) std::memcpy(out + f * W, src + f * step, W);
}

// In place, sample f moves from f x step + channel x W down to f x W, below
// every sample still to be read. Once the frames before a run have moved,
// the run's samples land wholly below the first byte it reads as long as
// run x W <= f x (step - W), f its first frame: so the frames go in runs
// that grow by that rule, each by the apart loop.
template <std::size_t W, std::size_t C>
SNDLIFT_KERNEL void extractInPlace(const unsigned char* src, unsigned char* out, std::size_t frames,
                                   std::size_t stride) {
    const std::size_t step = C ? C * W : stride;
    if (frames == 0 || step == W) return;   // one channel: every sample is where it belongs
    std::memmove(out, src, W);
    for (std::size_t f = 1; f < frames;) {
        const std::size_t room = f * (step - W) / W;
        const std::size_t n = frames - f < room ? frames - f : room;
        extractApart<W, C>(src + f * step, out + f * W, n, step);
        f += n;
    }
}

// A fixed width; 2 and 4 channels also fixed, any other count (C = 0) a
// stride known only at run time.
template <std::size_t W, std::size_t C>
SNDLIFT_KERNEL void extractLayout(const unsigned char* in, unsigned char* out, std::size_t frames, std::size_t stride,
                                  std::size_t channel) {
    const unsigned char* src = in + channel * W;
    if (out == in)
        extractInPlace<W, C>(src, out, frames, stride);
    else
        extractApart<W, C>(src, out, frames, stride);
}

template <std::size_t W>
SNDLIFT_KERNEL void extractWidth(const unsigned char* in, unsigned char* out, std::size_t frames, std::size_t channels,
                                 std::size_t channel) {
    switch (channels) {
        case 2: extractLayout<W, 2>(in, out, frames, 0, channel); return;
        case 4: extractLayout<W, 4>(in, out, frames, 0, channel); return;
        default: extractLayout<W, 0>(in, out, frames, channels * W, channel); return;
    }
}

SNDLIFT_KERNEL void extractBody(const unsigned char* in, unsigned char* out, std::size_t frames, std::size_t width,
                                std::size_t channels, std::size_t channel) {
    switch (width) {
        case 1: extractWidth<1>(in, out, frames, channels, channel); return;
        case 2: extractWidth<2>(in, out, frames, channels, channel); return;
        case 3: extractWidth<3>(in, out, frames, channels, channel); return;
        case 4: extractWidth<4>(in, out, frames, channels, channel); return;
        default: plain::extractChannel(in, out, frames, width, channels, channel); return;
    }
}

// The mu-law code of a 16-bit value. With m the biased magnitude (132 to
// 32767), the code's low seven bits are the segment e, the position of m's
// highest bit less 7, above the four bits below that highest bit. m as a
// float holds exactly these: its exponent field is e + 7 + 127 and its
// fraction begins with those four bits, so bits 19 to 30 of the float read
// (e + 134) x 16 + the four bits. All in 32-bit integers and floats, which
// the compiler vectorises.
static_assert(std::numeric_limits<float>::is_iec559, "mu-law codes are read from a binary32 float's bits");
SNDLIFT_KERNEL unsigned char ulawCode(uint16_t u) {
    const int32_t v = static_cast<int16_t>(u);
    int32_t m = v < 0 ? -v : v;
    m = (m < 32635 ? m : 32635) + 132;
    const uint32_t segment = (std::bit_cast<uint32_t>(static_cast<float>(m)) >> 19) - 134 * 16;
    const uint32_t sign = (u >> 8) & 0x80;
    return static_cast<unsigned char>(~(sign | segment));
}

template <bool Swapped>
SNDLIFT_KERNEL uint16_t loadValue(const unsigned char* p) {
    const uint16_t u = load16(p);
    return Swapped ? byteswap16(u) : u;
}

template <bool Swapped>
SNDLIFT_KERNEL void ulawApart(const unsigned char* __restrict in, unsigned char* __restrict out, std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) out[i] = ulawCode(loadValue<Swapped>(in + 2 * i));
}

// In place, the code of value i lands on byte i, below the values still to
// be read: a run of values from value i on writes its codes below its own
// first value as long as it holds at most i values, so the values go in runs
// that double, each by the apart loop.
template <bool Swapped>
SNDLIFT_KERNEL void ulawBody(const unsigned char* in, unsigned char* out, std::size_t samples) {
    if (in != out) {
        ulawApart<Swapped>(in, out, samples);
        return;
    }
    if (samples == 0) return;
    out[0] = ulawCode(loadValue<Swapped>(in));
    for (std::size_t i = 1; i < samples;) {
        const std::size_t n = samples - i < i ? samples - i : i;
        ulawApart<Swapped>(in + 2 * i, out + i, n);
        i += n;
    }
}

SNDLIFT_KERNEL void linear16ToUlawBody(const unsigned char* in, unsigned char* out, std::size_t samples, bool swapped) {
    if (swapped)
        ulawBody<true>(in, out, samples);
    else
        ulawBody<false>(in, out, samples);
}

// One and two rows, the common cases, in loops the compiler vectorises.
SNDLIFT_KERNEL void lowBytesBody(const std::int32_t* const* rows, std::size_t channels, std::size_t first,
                                 std::size_t count, unsigned char* __restrict out) {
    if (channels == 1) {
        const std::int32_t* __restrict a = rows[0] + first;
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(a[i] & 0xFF);
    } else if (channels == 2) {
        const std::int32_t* __restrict a = rows[0] + first;
        const std::int32_t* __restrict b = rows[1] + first;
        for (std::size_t i = 0; i < count; ++i) {
            out[2 * i] = static_cast<unsigned char>(a[i] & 0xFF);
            out[2 * i + 1] = static_cast<unsigned char>(b[i] & 0xFF);
        }
    } else {
        plain::lowBytes(rows, channels, first, count, out);
    }
}

namespace fast {
void swap16(unsigned char* data, std::size_t pairs) { swap16Body(data, pairs); }
void extractChannel(const unsigned char* in, unsigned char* out, std::size_t frames, std::size_t width,
                    std::size_t channels, std::size_t channel) {
    extractBody(in, out, frames, width, channels, channel);
}
void linear16ToUlaw(const unsigned char* in, unsigned char* out, std::size_t samples, bool swapped) {
    linear16ToUlawBody(in, out, samples, swapped);
}
void lowBytes(const std::int32_t* const* rows, std::size_t channels, std::size_t first, std::size_t count,
              unsigned char* out) {
    lowBytesBody(rows, channels, first, count, out);
}
}  // namespace fast

constexpr Kernels kPortable{"portable", plain::swap16, plain::extractChannel, plain::linear16ToUlaw, plain::lowBytes};
constexpr Kernels kFast{"specialised", fast::swap16, fast::extractChannel, fast::linear16ToUlaw, fast::lowBytes};

}  // namespace
}  // namespace sndlift::kernels

// The AVX2 build: the specialised loops compiled for AVX2, and mu-law
// encoding written in its instructions, twice as fast as the compiler's
// vectorising of ulawCode. Not under clang, whose target attributes and run-time CPU
// tests differ.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define SNDLIFT_AVX2_KERNELS 1
#include <immintrin.h>

namespace sndlift::kernels {
namespace {
namespace avx2 {

#define SNDLIFT_AVX2 __attribute__((target("avx2")))

// The mu-law codes of sixteen 16-bit values, one in the low byte of each
// lane, read from the biased magnitudes as floats as ulawCode reads them.
[[gnu::always_inline]] SNDLIFT_AVX2 inline __m256i ulawCodes(__m256i v) {
    // abs(-32768) reads 32768 unsigned, clipped like every large magnitude.
    const __m256i m = _mm256_add_epi16(_mm256_min_epu16(_mm256_abs_epi16(v), _mm256_set1_epi16(32635)),
                                       _mm256_set1_epi16(132));
    // Widened to 32 bits and packed back within each 128-bit half: the
    // values keep their places.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(m, zero)));
    const __m256i high = _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_unpackhi_epi16(m, zero)));
    const __m256i top = _mm256_packus_epi32(_mm256_srli_epi32(low, 19), _mm256_srli_epi32(high, 19));
    const __m256i segment = _mm256_sub_epi16(top, _mm256_set1_epi16(134 * 16));
    const __m256i sign = _mm256_and_si256(_mm256_srai_epi16(v, 15), _mm256_set1_epi16(0x80));
    return _mm256_xor_si256(_mm256_or_si256(sign, segment), _mm256_set1_epi16(0xFF));
}

// 32 values a step. In place, a step's two loads come before its store,
// which lands below every later value. The last values, fewer than 32, go
// through the specialised loop. In place they are still in place when no
// step was taken, and apart otherwise: the t codes written from byte i end
// below the values read from byte 2i, as t < 32 <= i.
template <bool Swapped>
SNDLIFT_AVX2 void ulawSteps(const unsigned char* in, unsigned char* out, std::size_t samples) {
    const __m256i exchange = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,   //
                                              1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    std::size_t i = 0;
    for (; i + 32 <= samples; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 32));
        if constexpr (Swapped) {
            a = _mm256_shuffle_epi8(a, exchange);
            b = _mm256_shuffle_epi8(b, exchange);
        }
        // The pack interleaves the 128-bit halves: a's low, b's low, a's high, b's high.
        const __m256i codes = _mm256_permute4x64_epi64(_mm256_packus_epi16(ulawCodes(a), ulawCodes(b)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), codes);
    }
    ulawBody<Swapped>(in + 2 * i, out + i, samples - i);
}

SNDLIFT_AVX2 void swap16(unsigned char* data, std::size_t pairs) { swap16Body(data, pairs); }
SNDLIFT_AVX2 void extractChannel(const unsigned char* in, unsigned char* out, std::size_t frames, std::size_t width,
                                 std::size_t channels, std::size_t channel) {
    extractBody(in, out, frames, width, channels, channel);
}
SNDLIFT_AVX2 void linear16ToUlaw(const unsigned char* in, unsigned char* out, std::size_t samples, bool swapped) {
    if (swapped)
        ulawSteps<true>(in, out, samples);
    else
        ulawSteps<false>(in, out, samples);
}
SNDLIFT_AVX2 void lowBytes(const std::int32_t* const* rows, std::size_t channels, std::size_t first,
                           std::size_t count, unsigned char* out) {
    lowBytesBody(rows, channels, first, count, out);
}

}  // namespace avx2
constexpr Kernels kAvx2{"specialised-avx2", avx2::swap16, avx2::extractChannel, avx2::linear16ToUlaw, avx2::lowBytes};
}  // namespace
}  // namespace sndlift::kernels
#endif

namespace sndlift::kernels {
namespace {

struct BuildList {
    const Kernels* list[3];
    std::size_t n = 0;
};

BuildList findBuilds() {
    BuildList b{};
    b.list[b.n++] = &kPortable;
    b.list[b.n++] = &kFast;
#ifdef SNDLIFT_AVX2_KERNELS
    if (__builtin_cpu_supports("avx2")) b.list[b.n++] = &kAvx2;
#endif
    return b;
}

const BuildList& runnable() {
    static const BuildList b = findBuilds();   // immutable once made; thread-safe initialisation
    return b;
}

}  // namespace

const Kernels& portable() { return kPortable; }
const Kernels& best() { return *runnable().list[runnable().n - 1]; }
std::span<const Kernels* const> builds() { return {runnable().list, runnable().n}; }

}  // namespace sndlift::kernels

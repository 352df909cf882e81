// Block kernels in their builds: the portable reference loops, the
// specialised loops, and on x86-64 the specialised loops compiled once more
// for AVX2, chosen at run time when the processor has it.
#include "engine/kernels.h"

#include <bit>
#include <cstring>

#include "ulaw_tables/pcm2ulaw.h"

namespace sndlift::kernels {

namespace {

constexpr std::array<uint8_t, 65536> makeUlawOf16() {
    std::array<uint8_t, 65536> t{};
    for (int i = 0; i < 65536; ++i) t[static_cast<std::size_t>(i)] = static_cast<uint8_t>(pcm2ulaw(static_cast<int16_t>(i)));
    return t;
}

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

std::size_t ranksToUlaw(int32_t* block, std::size_t count, const uint8_t* row, bool negativeZero) {
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t v = block[i];
        int column;
        // The range is tested before the column is formed, which would
        // overflow for a rank near the ends of the int range.
        if (!negativeZero) {
            column = (v < -128 || v > 127) ? -1 : v + 128;
        } else if (v == -1) {
            block[i] = 127;
            continue;
        } else {
            column = (v < -129 || v > 127) ? -1 : v >= 0 ? v + 128 : v + 129;
        }
        if (column < 0) return i;
        block[i] = row[column];
    }
    return count;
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
// Apart buffers let the compiler vectorise. In place, sample f is read
// before it is written, and it moves from f x step + channel x W to f x W,
// below every sample still to be read.
template <std::size_t W, std::size_t C>
SNDLIFT_KERNEL void extractApart(const unsigned char* __restrict src, unsigned char* __restrict out, std::size_t frames,
                                 std::size_t stride) {
    const std::size_t step = C ? C * W : stride;
    for (std::size_t f = 0; f < frames; ++f) std::memcpy(out + f * W, src + f * step, W);
}
template <std::size_t W, std::size_t C>
SNDLIFT_KERNEL void extractInPlace(const unsigned char* src, unsigned char* out, std::size_t frames,
                                   std::size_t stride) {
    const std::size_t step = C ? C * W : stride;
    for (std::size_t f = 0; f < frames; ++f) {
        unsigned char v[W];
        std::memcpy(v, src + f * step, W);
        std::memcpy(out + f * W, v, W);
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

template <bool Swapped>
SNDLIFT_KERNEL void ulawBody(const unsigned char* in, unsigned char* out, std::size_t samples) {
    // Four values per round: their loads come before any store, which is
    // safe in place because code i lands on byte i, below the values i.. read.
    const uint8_t* t = ulawOf16.data();
    std::size_t i = 0;
    for (; i + 4 <= samples; i += 4) {
        uint64_t w;
        std::memcpy(&w, in + 2 * i, 8);
        uint16_t v0 = static_cast<uint16_t>(w), v1 = static_cast<uint16_t>(w >> 16);
        uint16_t v2 = static_cast<uint16_t>(w >> 32), v3 = static_cast<uint16_t>(w >> 48);
        if constexpr (Swapped) {
            v0 = byteswap16(v0);
            v1 = byteswap16(v1);
            v2 = byteswap16(v2);
            v3 = byteswap16(v3);
        }
        const uint32_t codes = static_cast<uint32_t>(t[v0]) | static_cast<uint32_t>(t[v1]) << 8 |
                               static_cast<uint32_t>(t[v2]) << 16 | static_cast<uint32_t>(t[v3]) << 24;
        std::memcpy(out + i, &codes, 4);
    }
    for (; i < samples; ++i) {
        uint16_t v = load16(in + 2 * i);
        if constexpr (Swapped) v = byteswap16(v);
        out[i] = t[v];
    }
}

SNDLIFT_KERNEL void linear16ToUlawBody(const unsigned char* in, unsigned char* out, std::size_t samples, bool swapped) {
    // The 4-at-a-time words are read as host (little-endian) words.
    if constexpr (std::endian::native == std::endian::little) {
        if (swapped)
            ulawBody<true>(in, out, samples);
        else
            ulawBody<false>(in, out, samples);
    } else {
        plain::linear16ToUlaw(in, out, samples, swapped);
    }
}

SNDLIFT_KERNEL std::size_t ranksBody(int32_t* block, std::size_t count, const uint8_t* row, bool negativeZero) {
    // One range test for the whole block; a block with a rank outside the
    // table goes the portable way, which finds the first such rank.
    int32_t lo = 0, hi = 0;
    for (std::size_t i = 0; i < count; ++i) {
        lo = block[i] < lo ? block[i] : lo;
        hi = block[i] > hi ? block[i] : hi;
    }
    if (hi > 127 || lo < (negativeZero ? -129 : -128)) return plain::ranksToUlaw(block, count, row, negativeZero);
    if (!negativeZero) {
        for (std::size_t i = 0; i < count; ++i) block[i] = row[block[i] + 128];
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const int32_t v = block[i];
            const int32_t code = row[v + 128 + (v < 0 ? 1 : 0)];
            block[i] = v == -1 ? 127 : code;
        }
    }
    return count;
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
std::size_t ranksToUlaw(int32_t* block, std::size_t count, const uint8_t* row, bool negativeZero) {
    return ranksBody(block, count, row, negativeZero);
}
}  // namespace fast

constexpr Kernels kPortable{"portable", plain::swap16, plain::extractChannel, plain::linear16ToUlaw,
                            plain::ranksToUlaw};
constexpr Kernels kFast{"specialised", fast::swap16, fast::extractChannel, fast::linear16ToUlaw, fast::ranksToUlaw};

// Not under clang, whose target attributes and run-time CPU tests differ.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define SNDLIFT_AVX2_KERNELS 1
namespace avx2 {
__attribute__((target("avx2"))) void swap16(unsigned char* data, std::size_t pairs) { swap16Body(data, pairs); }
__attribute__((target("avx2"))) void extractChannel(const unsigned char* in, unsigned char* out, std::size_t frames,
                                                    std::size_t width, std::size_t channels, std::size_t channel) {
    extractBody(in, out, frames, width, channels, channel);
}
__attribute__((target("avx2"))) void linear16ToUlaw(const unsigned char* in, unsigned char* out, std::size_t samples,
                                                    bool swapped) {
    linear16ToUlawBody(in, out, samples, swapped);
}
__attribute__((target("avx2"))) std::size_t ranksToUlaw(int32_t* block, std::size_t count, const uint8_t* row,
                                                        bool negativeZero) {
    return ranksBody(block, count, row, negativeZero);
}
}  // namespace avx2
constexpr Kernels kAvx2{"specialised-avx2", avx2::swap16, avx2::extractChannel, avx2::linear16ToUlaw,
                        avx2::ranksToUlaw};
#endif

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

constinit const std::array<uint8_t, 65536> ulawOf16 = makeUlawOf16();

const Kernels& portable() { return kPortable; }
const Kernels& best() { return *runnable().list[runnable().n - 1]; }
std::span<const Kernels* const> builds() { return {runnable().list, runnable().n}; }

}  // namespace sndlift::kernels

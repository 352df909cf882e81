// Block kernels in their builds: the portable reference loops, the
// specialised loops, and on x86-64 the specialised loops compiled once more
// for AVX2, chosen at run time when the processor has it.
#include "engine/kernels.h"

#include <array>
#include <bit>
#include <cstring>

#include "ulaw_tables/pcm2ulaw.h"

namespace sndlift::kernels {

namespace {

// A mu-law code depends only on the sign and on (magnitude + 132) / 8, the
// magnitude clipped to 32635: 8192 entries, small enough to stay in the
// first-level cache where the full table of every 16-bit value does not.
constexpr unsigned ulawIndex(uint16_t u) {
    const unsigned sign = u >> 15;
    unsigned magnitude = sign ? static_cast<uint16_t>(0 - u) : u;   // 0x8000 stays 32768
    magnitude = magnitude < 32635 ? magnitude : 32635;
    return sign << 12 | (magnitude + 132) >> 3;
}

constexpr std::array<uint8_t, 8192> makeUlawBySignAndMagnitude() {
    std::array<uint8_t, 8192> t{};
    std::array<bool, 8192> seen{};
    for (int i = 0; i < 65536; ++i) {
        const uint16_t u = static_cast<uint16_t>(i);
        const unsigned k = ulawIndex(u);
        const auto code = static_cast<uint8_t>(pcm2ulaw(static_cast<int16_t>(u)));
        // Every value of an entry encodes alike, or the table would be wrong.
        if (seen[k] && t[k] != code) throw "mu-law codes differ within one table entry";
        t[k] = code;
        seen[k] = true;
    }
    return t;
}
constinit const std::array<uint8_t, 8192> ulawBySignAndMagnitude = makeUlawBySignAndMagnitude();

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

template <bool Swapped>
SNDLIFT_KERNEL void ulawBody(const unsigned char* in, unsigned char* out, std::size_t samples) {
    // A run of table indices, formed by a loop the compiler vectorises, then
    // looked up. In place this is safe: the codes of a run land on bytes
    // below the values of every later run.
    constexpr std::size_t kRun = 256;
    uint16_t index[kRun];
    const uint8_t* t = ulawBySignAndMagnitude.data();
    for (std::size_t at = 0; at < samples; at += kRun) {
        const std::size_t n = samples - at < kRun ? samples - at : kRun;
        const unsigned char* src = in + 2 * at;
        for (std::size_t i = 0; i < n; ++i) {
            uint16_t u = load16(src + 2 * i);
            if constexpr (Swapped) u = byteswap16(u);
            const uint16_t sign = static_cast<uint16_t>(u >> 15);
            uint16_t magnitude = sign ? static_cast<uint16_t>(0 - u) : u;
            magnitude = magnitude < 32635 ? magnitude : static_cast<uint16_t>(32635);
            index[i] = static_cast<uint16_t>(sign << 12 | (magnitude + 132) >> 3);
        }
        // Eight codes to a store: byte stores one by one behind the table
        // loads run several times slower.
        unsigned char* dst = out + at;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t codes = 0;
            for (std::size_t j = 0; j < 8; ++j) codes |= static_cast<uint64_t>(t[index[i + j]]) << (8 * j);
            if constexpr (std::endian::native == std::endian::big) codes = __builtin_bswap64(codes);
            std::memcpy(dst + i, &codes, 8);
        }
        for (; i < n; ++i) dst[i] = t[index[i]];
    }
}

SNDLIFT_KERNEL void linear16ToUlawBody(const unsigned char* in, unsigned char* out, std::size_t samples, bool swapped) {
    if (swapped)
        ulawBody<true>(in, out, samples);
    else
        ulawBody<false>(in, out, samples);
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
}  // namespace fast

constexpr Kernels kPortable{"portable", plain::swap16, plain::extractChannel, plain::linear16ToUlaw};
constexpr Kernels kFast{"specialised", fast::swap16, fast::extractChannel, fast::linear16ToUlaw};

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
}  // namespace avx2
constexpr Kernels kAvx2{"specialised-avx2", avx2::swap16, avx2::extractChannel, avx2::linear16ToUlaw};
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

const Kernels& portable() { return kPortable; }
const Kernels& best() { return *runnable().list[runnable().n - 1]; }
std::span<const Kernels* const> builds() { return {runnable().list, runnable().n}; }

}  // namespace sndlift::kernels

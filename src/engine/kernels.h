// Block kernels: the loops a conversion spends its time in, applied to whole
// blocks of samples at once (byte exchange, channel extraction, mu-law
// encoding, decoded Shorten codes to bytes).
//
// Every kernel exists in several builds that give the same bytes: a portable
// one, plain C++ written for clarity, and specialised ones (loops unrolled
// per sample width and channel count, and on x86-64 the same code compiled
// for wider vector instructions). `best()` is the fastest build the running
// processor can execute, chosen once; `builds()` lists every build it can
// execute, the portable one first, so that tests can hold them to each other.
// The kernels keep no state; any number of threads may use them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sndlift::kernels {

struct Kernels {
    const char* name;

    // Exchanges the two bytes of each of the `pairs` 16-bit values at `data`.
    void (*swap16)(unsigned char* data, std::size_t pairs);

    // Copies sample `channel` of each of `frames` interleaved frames of
    // `channels` samples of `width` bytes from `in` to `out`, packed
    // (`out` receives frames x width bytes). `out` may equal `in` (every
    // sample moves towards the front), otherwise they must not overlap.
    void (*extractChannel)(const unsigned char* in, unsigned char* out, std::size_t frames, std::size_t width,
                           std::size_t channels, std::size_t channel);

    // Encodes `samples` 16-bit linear values at `in` as mu-law codes (one
    // byte each) at `out`. The values are in the host's byte order, or in the
    // other one when `swapped`. `out` may equal `in` (the codes are written
    // behind the values they come from), otherwise they must not overlap.
    void (*linear16ToUlaw)(const unsigned char* in, unsigned char* out, std::size_t samples, bool swapped);

    // Writes the low byte of each of the `count` values from `first` on of
    // every one of `channels` rows, interleaved (frame by frame), to `out`.
    void (*lowBytes)(const std::int32_t* const* rows, std::size_t channels, std::size_t first, std::size_t count,
                     unsigned char* out);
};

const Kernels& portable();
const Kernels& best();
std::span<const Kernels* const> builds();

}  // namespace sndlift::kernels

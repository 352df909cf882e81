// sndlift engine: the bytes of a WAV file's header.
//
// A WAV file is a RIFF file: "RIFF", the size of what follows, "WAVE", then
// chunks of a 4-letter tag, a 32-bit size and the data (padded to an even
// length). Its sizes are 32 bits, so a file of 4 GiB or more cannot be
// described; such a file is written as RF64 (EBU Tech 3306): "RF64" and
// sizes of 0xFFFFFFFF in the 32-bit fields, and a "ds64" chunk right after
// "WAVE" holding the true sizes in 64 bits.
//
// The headers, every number least significant byte first:
//
//   PCM (tag 1), 44 bytes:       RIFF size WAVE | fmt 16 {tag channels rate
//                                bytes/s align bits} | data size
//   mu-law (7), A-law (6), 58:   RIFF size WAVE | fmt 18 {... bits, 0} |
//                                fact 4 {frames} | data size
//   RF64 (either form), 36 more: RF64 -1 WAVE | ds64 28 {riff size, data
//                                size, frames (64-bit each), 0} | as above
//                                with -1 in the 32-bit sizes that overflow
//
// A data chunk of odd length is followed by one pad byte, counted in the
// RIFF size but not in the data size; the caller writes it after the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sndlift {

struct WavFormat {
    int formatTag = 1;          // 1 PCM, 6 A-law, 7 mu-law
    int channels = 0;           // channels of every frame
    std::uint32_t sampleRate = 0;
    int sampleBytes = 0;        // bytes of one sample: 1 to 4

    // Bytes of one frame, as the header's 16-bit block align holds it.
    std::uint32_t blockAlign() const {
        return static_cast<std::uint16_t>(static_cast<std::uint32_t>(channels) * static_cast<std::uint32_t>(sampleBytes));
    }
    bool companded() const { return formatTag != 1; }
};

enum class WavForm {
    Riff,  // 32-bit sizes
    Rf64,  // a ds64 chunk with 64-bit sizes
};

// The form a header for `dataBytes` bytes of samples needs: RF64 exactly
// when a 32-bit size of the RIFF form cannot hold them.
WavForm wavFormFor(const WavFormat& format, std::uint64_t dataBytes);

// Bytes of the header in `form`.
std::size_t wavHeaderBytes(const WavFormat& format, WavForm form);

// The header in `form` for `dataBytes` bytes of samples. Written again over
// the first one, in the same form, it brings the sizes in line with the
// data actually written.
std::vector<std::uint8_t> wavHeader(const WavFormat& format, std::uint64_t dataBytes, WavForm form);

// The largest data size, in whole frames, that a header in `form` can
// describe (pad byte included).
std::uint64_t wavDataLimit(const WavFormat& format, WavForm form);

// The pad byte a data chunk of `dataBytes` bytes needs after it: 0 or 1.
constexpr std::uint64_t wavPadBytes(std::uint64_t dataBytes) { return dataBytes & 1; }

}  // namespace sndlift

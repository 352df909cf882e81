// Stored sample data turned into the formats the Reader delivers.
//
// A stored sample is `width` bytes: a mu-law or A-law code (width 1) or a
// two's complement linear value of 1 to 4 bytes in the file's byte order.
// The byte order text names, byte by byte, which byte of the value each
// position holds ("01": the least significant byte first, "10": the most
// significant first, "3210", "0123", ...). For 2-byte samples only "01" is
// least significant first, any other text (as the converter has always
// read it) most significant first. Wider samples take a text that names
// every byte as it says; a two-character text gives the direction ("10"
// most significant first, as other writers mark big-endian 24- and 32-bit
// data, "01" least significant first); any other text is least
// significant first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sndlift/output.h"
#include "sndlift/reader.h"

namespace sndlift {

struct StoredLayout {
    Coding coding = Coding::Linear;
    int width = 0;                       // bytes per sample, 1 to 4
    std::array<std::uint8_t, 4> shift{};  // byte at position i holds bits shift[i] .. shift[i] + 7
    bool littleEndian = true;            // shift is 0, 8, 16, ...
    bool bigEndian = false;              // shift is ..., 16, 8, 0
};

// Error when no format can deliver samples of this width.
StoredLayout storedLayout(const Facts& facts, const std::string& name);

// Turns `samples` stored samples at `in` into `out` in `format`. `in` and
// `out` may be the same buffer when the format's sample takes `width` bytes,
// and for 2-byte linear samples read as MuLaw.
void decodeStored(const StoredLayout& layout, const unsigned char* in, std::size_t samples, SampleFormat format,
                  void* out);

// Stored data written through an output plan, block by block, as the
// sndlift command writes it (and a caller that wants its bytes exactly).
//
// True when stored samples can be decoded in the buffer they were read
// into: the read format's samples are as wide as the stored ones, or 16-bit
// linear samples become mu-law codes.
bool storedDecodesInPlace(const StoredLayout& layout, const OutputPlan& plan);

// `frames` whole stored frames at `in` turned into the output's bytes: in
// place where storedDecodesInPlace, else through `scratch` (room for frames
// x plan.readFrameBytes). The frames' bytes at `in` are used as work space
// either way. Returns where the bytes are and sets `bytes`.
unsigned char* storedFramesToOutput(const StoredLayout& layout, const OutputPlan& plan, unsigned char* in,
                                    std::size_t frames, unsigned char* scratch, std::size_t& bytes);

// The output of an incomplete last frame of `bytes` stored bytes at `in`
// (fewer than a frame): the selected channel's sample where the bytes hold
// it whole, else nothing. Writes at most plan.readFrameBytes bytes at `out`;
// returns the output's bytes (0 or plan.frameBytes()).
std::size_t incompleteFrameToOutput(const StoredLayout& layout, const OutputPlan& plan, const unsigned char* in,
                                    std::size_t bytes, unsigned char* out);

// Output frames of stored data of `dataBytes` bytes holding `frames` whole
// frames: those, and one more where an incomplete last frame holds the
// selected channel's sample whole.
std::int64_t storedOutputFrames(const StoredLayout& layout, const OutputPlan& plan, std::int64_t frames,
                                std::int64_t dataBytes);

}  // namespace sndlift

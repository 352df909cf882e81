// sndlift engine: the output plan of one conversion.
//
// Every value a conversion works with that follows from the file's facts
// and the user's request (output coding, one channel or all) is computed
// once, here, and read by every part of the conversion: the WAV header
// writer, the sample transfer and the Shorten writer.
//
// How to use it:
//
//     sndlift::Reader reader = sndlift::Reader::openPath(path);
//     sndlift::OutputRequest request;                      // sndlift's options
//     request.coding = sndlift::OutputCoding::Linear16;   // -p
//     request.channel = 0;                                 // -c 1
//     const sndlift::OutputPlan plan = sndlift::planOutput(reader.facts(), request);
//     // header: plan.channels, plan.sampleBytes, plan.formatTag, ...
//     std::vector<unsigned char> in(frames * plan.readFrameBytes), out(frames * plan.frameBytes());
//     while (std::size_t n = reader.read(in.data(), frames, plan.readFormat)) {
//         const std::size_t bytes = sndlift::encodeFrames(plan, in.data(), n, out.data());
//         write(out.data(), bytes);
//     }
//
// The bytes `encodeFrames` gives are exactly the sample bytes `sndlift`
// writes for the same file and options.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sndlift/reader.h"

namespace sndlift {

// The coding asked for: as the input (no option), 8-bit mu-law (-u) or
// 16-bit linear (-p).
enum class OutputCoding {
    Same,
    MuLaw,
    Linear16,
};

// Byte order of output samples wider than one byte: least significant
// first (WAV data), the host's (raw output), or most significant first.
enum class ByteOrder {
    Little,
    Host,
    Big,
};

struct OutputRequest {
    OutputCoding coding = OutputCoding::Same;
    // The one channel to write (0-based), or -1 for all. A channel at or
    // beyond the file's channel count writes all of them, as `sndlift -c 2`
    // does for a one-channel file; callers that want an error check first.
    int channel = -1;
    ByteOrder order = ByteOrder::Little;
};

// WAV format tags of the codings an output can have.
enum : int {
    kWavFormatPcm = 1,
    kWavFormatALaw = 6,
    kWavFormatMuLaw = 7,
};

struct OutputPlan {
    int fileChannels = 0;     // channels of every frame read
    int channel = -1;         // the one channel written, or -1: all
    int channels = 0;         // channels of every frame written
    int sampleBytes = 0;      // bytes of one written sample: 1 (mu-law, A-law,
                              // unsigned 8-bit linear), 2, 3 or 4
    int formatTag = 0;        // kWavFormatPcm, kWavFormatALaw or kWavFormatMuLaw
    bool alawKept = false;    // A-law codes are written as they are
    bool companded = false;   // mu-law or A-law codes are written
    SampleFormat readFormat = SampleFormat::Stored;  // what to ask Reader::read for
    std::size_t readFrameBytes = 0;  // bytes of one frame in readFormat
    ByteOrder order = ByteOrder::Little;

    std::size_t frameBytes() const { return static_cast<std::size_t>(channels) * static_cast<std::size_t>(sampleBytes); }
    int bitsPerSample() const { return 8 * sampleBytes; }
};

// Bytes of one sample written in the file's own coding (no -p or -u): 1
// for mu-law and A-law codes, the header's width for stored linear
// samples; a Shorten stream's linear samples in 8 bits where the header
// gives 1-byte samples, else in 16 bits.
int ownCodingBytes(const Facts& facts);

// The plan for writing a file of these facts as requested. Never fails:
// every coding can be written in every output coding.
OutputPlan planOutput(const Facts& facts, const OutputRequest& request);

// The plan for frames that hold the written channels only (the selection
// already made by the caller, e.g. a writer that converts only the selected
// channel's values): the same output, read from frames of plan.channels.
OutputPlan selectedOnly(const OutputPlan& plan);

// Turns `frames` frames in plan.readFormat (every channel of the file,
// interleaved, as Reader::read delivers them) into the output's sample
// bytes: the selected channel or all, plan.sampleBytes bytes each in the
// plan's byte order (8-bit linear samples offset by 128, as WAV stores
// them). `out` has room for frames x plan.frameBytes() bytes; it may be the
// input buffer itself. Returns the bytes written.
std::size_t encodeFrames(const OutputPlan& plan, const void* frames, std::size_t count, void* out);

}  // namespace sndlift

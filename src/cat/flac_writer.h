// FLAC output through libFLAC: interleaved linear samples in, a FLAC stream
// with a complete STREAMINFO block (frame count and MD5 signature) out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace sndcat {

struct FlacFormat {
    unsigned channels = 1;
    unsigned bitsPerSample = 16;  // 8 to 32; samples are right-justified in int32
    unsigned sampleRate = 16000;
    std::uint64_t frames = 0;     // the number of frames that will be given
    int level = 5;                // compression level 0..8, as flac -0..-8
};

// What libFLAC accepts: at most 8 channels, rates up to 1048575 Hz.
// Returns the reason when `format` cannot be written, else empty.
std::string flacRefusal(const FlacFormat& format);

class FlacWriter {
public:
    // Writes to `fd`, which must be seekable and at offset 0 of an empty file:
    // the encoder goes back to fill in STREAMINFO when it finishes.
    // Throws std::runtime_error with the reason when the encoder cannot start.
    FlacWriter(int fd, const FlacFormat& format);
    ~FlacWriter();
    FlacWriter(const FlacWriter&) = delete;
    FlacWriter& operator=(const FlacWriter&) = delete;

    // `frames` interleaved frames. Throws std::runtime_error on failure.
    void write(const std::int32_t* samples, std::size_t frames);
    // Flushes the last block and rewrites STREAMINFO. Throws on failure.
    void finish();

    struct Impl;  // the encoder and its output, shared with libFLAC's callbacks

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sndcat

// A small Shorten encoder for the tests and benchmarks: it writes streams
// that use every command, both versions and every sample type, and records
// what a decoder must hand to the sample writer for them.
//
// Values given to the encoder are the decoder's final values, the ones the
// writer receives: 8-bit or 16-bit samples for types 1 to 6 (with the low
// bits that the current bit shift drops equal to zero), linear values on one
// eighth of the 16-bit scale for type 7, mu-law codes for types 0 and 8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ts {

// Shorten codes, most significant bit first, packed into bytes.
class ShortenBits {
public:
    void bits(uint32_t value, int n);             // the low n bits of value, n <= 32
    void zeros(uint64_t n);                       // n 0 bits
    void uvar(uint32_t n, uint64_t value);        // Rice code: quotient value >> n, then n bits
    void var(uint32_t n, int32_t value);          // signed code with n + 1 remainder bits
    void ulong(uint32_t value);                   // self-sized: its bit length, then the value
    uint64_t bitCount() const { return total_; }
    // The bytes so far, the last one completed with 0 bits, then 0 bytes up
    // to whole 32-bit words.
    std::string bytes() const;
    // Moves every complete byte out (for streaming large outputs); bytes()
    // then holds only what was not taken.
    void drain(std::string& out);

private:
    std::string done_;
    uint64_t acc_ = 0;   // pending bits, right-aligned
    int nacc_ = 0;
    uint64_t total_ = 0;
    uint64_t drained_ = 0;
};

struct ShortenParams {
    int version = 2;
    unsigned type = 3;
    unsigned channels = 1;
    unsigned blockLength = 256;
    unsigned maxOrder = 0;
    unsigned meanCount = 4;
    std::vector<uint32_t> skip;   // skip bytes (values above 255 make a broken stream)
};

// Predictor choices for a block.
enum ShortenPred : int {
    kPredAuto = -1,   // the cheapest of orders 0 to 3
    kPred0 = 0,
    kPred1 = 1,
    kPred2 = 2,
    kPred3 = 3,
    kPredLpc = 7,
    kPredSilence = 8,   // the block's working values must all be 0
};

class ShortenEncoder {
public:
    // Writes the preamble, the header and the skip bytes.
    explicit ShortenEncoder(const ShortenParams& p);

    // The next block of the current channel: blockLength() values.
    // `lpcOrder` applies to kPredLpc; `width` forces the residual width (-1: best).
    void block(const std::vector<int32_t>& values, int pred = kPredAuto, unsigned lpcOrder = 2, int width = -1);
    // A block whose residuals are given directly (no checks).
    void residualBlock(unsigned cmd, uint32_t width, const std::vector<int32_t>& residuals);
    void setBlockLength(uint32_t n);
    void setBitShift(unsigned s);
    void end();

    unsigned blockLength() const { return blockLength_; }
    unsigned currentChannel() const { return channel_; }
    int bitShift() const { return shift_; }
    ShortenBits& bits() { return bits_; }

    // The whole stream: "ajkg", the version byte and the body in whole words.
    std::string stream() const;
    // Streaming: the bytes of the stream produced since the last call.
    std::string take();

    // What the decoder hands to the writer, per channel, over all complete groups.
    const std::vector<std::vector<int32_t>>& written() const { return written_; }
    void forgetWritten();   // drops the record (long streams)

private:
    struct Channel {
        std::vector<int32_t> history;   // historyLength working values, oldest first
        std::vector<int32_t> means;     // meanCount block means, oldest first
        std::vector<int32_t> row;       // the block as post-processed, header's length
    };
    void prepare();
    int32_t toWorking(int32_t v) const;
    int32_t fromWorking(int32_t w) const;
    int32_t channelMean(const Channel& ch) const;
    void finishBlock(Channel& ch, const std::vector<int32_t>& working);
    void putResiduals(const std::vector<int32_t>& r, int width);

    ShortenParams p_;
    ShortenBits bits_;
    std::string preamble_;
    bool preambleTaken_ = false;
    unsigned blockLength_;
    unsigned historyLength_;
    int shift_ = 0;
    unsigned channel_ = 0;
    std::vector<Channel> ch_;
    std::vector<std::vector<int32_t>> written_;
};

// Whole signals, one vector per channel, in blocks of p.blockLength with the
// given predictor, followed by the end command.
std::string shortenEncode(const ShortenParams& p, const std::vector<std::vector<int32_t>>& channels,
                          int pred = kPredAuto);

// A SPHERE file around a Shorten stream; `coding` e.g. "pcm", "ulaw", "linear".
std::string shortenSphere(const std::string& stream, unsigned channels, unsigned samples, unsigned rate,
                          const std::string& coding, unsigned sampleBytes);

// The bytes a conversion without options writes for the values the writer
// receives: 16-bit samples least significant byte first, one byte otherwise.
std::string shortenNaturalBytes(unsigned type, const std::vector<std::vector<int32_t>>& written);

// Speech-like test signals: voiced segments (a few harmonics under a slowly
// moving envelope), pauses and some noise; deterministic for a seed.
std::vector<int32_t> speechLike(std::size_t n, unsigned rate, uint32_t seed, int amplitude = 8000);

}  // namespace ts

// Shorten stream decoder of the engine: the data part of a compressed SPHERE
// file, decoded one group (a block of every channel) at a time.
//
// Stream: "ajkg", a version byte (1 or 2), then in Rice codes a header of six
// self-sized values (sample type, channels, block length, largest LPC order,
// number of block means averaged into a channel's mean, skip-byte count),
// the skip bytes (which belong in the output ahead of the samples) and
// commands:
//
//   0..3  block: residuals over a polynomial predictor of order 0..3
//         (order 0 predicts the channel's running mean)
//   4     end of stream
//   5     new block length         6  new bit shift
//   7     block: quantised linear prediction (coefficients in 1/32 units)
//   8     block of silence
//
// A Decoder holds all the state of one stream; it never prints and never
// ends the process. Every failure is a StreamError whose text is the one
// line the sndlift command prints for it (without the line feed). Decoding
// stops at the first failure: the group it interrupts is not delivered, and
// every later call throws the same error again.
//
// Use:
//   Decoder d(source);                  // source: the bytes right after the
//                                       // SPHERE header, "ajkg" first
//   const StreamHeader& h = d.readHeader();
//   d.readSkipBytes(sink);              // the skip bytes to `sink`, in
//                                       // pieces (or dropped without one)
//   while (d.nextGroup())               // false at the end command
//       use d.groupLength() values of d.channel(0) .. d.channel(channels - 1)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/shorten/bit_reader.h"
#include "sndlift/reader.h"

namespace sndlift::shorten {

// Sample types, as a stream's header numbers them. What a decoded value
// holds: a mu-law code 0..255 (types 0 and 8, after the rank lookup), an
// 8-bit or 16-bit sample (1..6, the unsigned ones with their offset), or a
// mu-law sample as a linear value on 1/8 of the 16-bit scale (7).
enum : unsigned {
    ST_ULAW_RANK = 0,   // mu-law codes as signed ranks (table ulaw_outward)
    ST_S8 = 1,
    ST_U8 = 2,          // offset 128
    ST_S16_A = 3,
    ST_U16_A = 4,       // offset 32768
    ST_S16_B = 5,
    ST_U16_B = 6,       // offset 32768
    ST_ULAW_LIN = 7,    // mu-law as linear values on 1/8 of the 16-bit scale
    ST_ULAW_RANK2 = 8,  // ranks with a separate negative zero
};

// The texts of the failures that callers may want to tell apart.
inline constexpr const char* kPrematureEof = "premature EOF on compressed stream";
inline constexpr const char* kNotShorten = "Can't interpret input as usable shortened data";

// The decoder's lines are about the stream: they do not name the file (the
// Reader puts the name before them).
class StreamError : public Error {
public:
    using Error::Error;
};

struct StreamHeader {
    int version = 0;            // 1 or 2
    uint32_t sampleType = 0;    // 0..8 (a type of 2^31 or more passes readHeader)
    uint32_t channelCount = 0;  // 1..1024
    uint32_t blockLength = 0;   // the initial block length: no later block is longer
    uint32_t maxOrder = 0;      // largest LPC order
    uint32_t meanCount = 0;     // block means in a channel's running mean
    uint32_t skipCount = 0;     // skip bytes after the header
};

struct DecoderOptions {
    // The inner loops in their portable build even where the processor
    // offers the faster instructions (for comparing the two).
    bool portableLoops = false;
};

class Decoder {
public:
    explicit Decoder(ByteSource source, DecoderOptions options = {});
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The preamble (taken byte by byte: nothing past the first byte that does
    // not fit) and the six header values. Throws kNotShorten for a bad
    // preamble, kPrematureEof, "Input contains shortened sample-type N; can't
    // handle it" for a type above 8 (as a signed number), and one line for a
    // header no array of the decoder could serve.
    const StreamHeader& readHeader();
    const StreamHeader& header() const { return header_; }

    // The skip bytes, handed to `sink` in pieces of at most 4096 bytes as
    // they are read (those before a failure included; none are kept), then
    // the set-up for the commands. Throws kPrematureEof, "Shorten skip byte
    // N is above 255", and "unknown/unsupported sample type: N" (for a type
    // of 2^31 or more, after its skip bytes). Out of memory for the rows:
    // std::bad_alloc. What the sink throws passes through.
    using SkipSink = std::function<void(const uint8_t* bytes, std::size_t count)>;
    void readSkipBytes(const SkipSink& sink = {});

    // Carries out commands up to the end of the next group: true with the
    // group ready, false at the end command (the blocks of a group that the
    // end interrupts are dropped). Throws StreamError on damage.
    bool nextGroup();

    // The group last delivered: `groupLength()` values per channel, after
    // the post-processing of its type (bit shift, rank lookup). Valid until
    // the next call of nextGroup.
    uint32_t groupLength() const { return groupLength_; }
    const int32_t* channel(uint32_t c) const { return rows_[c]; }
    int32_t* const* rows() const { return rows_; }

    // Frames (positions of every channel) of all groups delivered so far.
    int64_t framesDecoded() const { return frames_; }

    // Everything needed to take decoding up again right after a delivered
    // group: the reader's position and the channels' rows and means. Its size
    // is that of the rows (channels x (history + initial block length) values)
    // plus the means.
    struct Checkpoint {
        BitReader::Position at;
        int64_t frames = 0;
        uint32_t blockLength = 0;
        int bitShift = 0;
        std::vector<int32_t> sampleValues;   // every row, history included
        std::vector<int32_t> meanValues;
        std::vector<uint32_t> meanHeads, meanSums;
    };
    // Only between groups: after readSkipBytes or a nextGroup that returned true.
    Checkpoint checkpoint() const;
    // Back to a checkpoint of this stream. The byte source must next deliver
    // the stream's bytes from `at.byteOffset` on (counted from the "a" of
    // "ajkg"): the caller moves its input there before the next nextGroup.
    void restore(const Checkpoint& cp);

private:
    void setUp();
    void decodeBlock(uint32_t cmd, uint32_t c);
    [[noreturn]] void failStream(std::string text);
    void checkFailed() const;
    int32_t channelMean(uint32_t c) const;
    void pushMean(uint32_t c, const int32_t* x, uint32_t n);

    struct FreeRows {
        void operator()(int32_t** p) const;
    };

    BitReader reader_;
    DecoderOptions options_;
    StreamHeader header_;
    std::string failure_;            // the first failure's text; empty while none
    enum class Stage { Fresh, Header, Commands, Ended } stage_ = Stage::Fresh;

    uint32_t blockLength_ = 0;       // in force; changed by command 5
    int historyLength_ = 0;          // max(3, maxOrder) slots in front of each block
    uint32_t roundingOffset_ = 0;    // 32 in version 2, 0 in version 1
    int bitShift_ = 0;
    std::unique_ptr<int32_t*, FreeRows> sampleRows_;   // handles to the rows' starts
    std::unique_ptr<int32_t*, FreeRows> meanRows_;
    std::vector<int32_t*> rowsAtBlock_;                // handles moved to x[0]
    int32_t** rows_ = nullptr;                         // rowsAtBlock_.data()
    // Per channel, the running mean's entries form a ring, oldest at `head`;
    // `sum` is their 32-bit wrapping sum.
    std::vector<uint32_t> meanHead_, meanSum_;
    std::vector<int32_t> coefficients_;
    uint32_t groupLength_ = 0;
    int64_t frames_ = 0;
};

// Helpers of the decoder, on their own for testing.

// One allocation: `rows` row handles followed by rows x cols values (zeroed),
// handle i pointing at value i x cols. Null when memory is exhausted or the
// size cannot be reckoned. Released with std::free.
int32_t** long2d(std::size_t rows, std::size_t cols);

// Sets every entry of the mean rows to the type's initial mean value
// (128 for type 2, 32768 for types 4 and 6, else 0). Throws "unknown/
// unsupported sample type: N" for a type above 8.
void init_offset(int32_t** meanRows, std::size_t rows, std::size_t entries, unsigned sampleType);

// Post-processes one decoded block in place: types 0 and 8 through the rank
// table of the bit shift, the others shifted left by it. Throws "Shorten
// mu-law rank N is outside the rank table" for the first rank the table
// lacks. `portable`: the rank lookup in its portable build.
void fix_bitshift(int32_t* block, uint32_t count, int bitShift, unsigned sampleType, bool portable = false);

}  // namespace sndlift::shorten

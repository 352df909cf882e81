// The engine's input: a caller's Source (or the platform's over a file
// descriptor or a path) read through one buffer, at absolute byte positions.
//
// Going back is served from the buffer where it still holds the bytes, by
// the source's seek otherwise; going forward on a source that cannot seek
// reads and drops the bytes in between. While `retain` is on, the buffer
// keeps every byte read from the position where it was switched on, so that
// an input that cannot seek can be gone over again from there (the header,
// or data held in memory for a count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sndlift/reader.h"

namespace sndlift {

class ByteStream {
public:
    explicit ByteStream(Source source);

    // Reads up to `n` bytes at the current position; fewer only at the end
    // of the input. False after a read error of the source (the bytes before
    // it are delivered).
    std::size_t read(void* dst, std::size_t n);
    bool failed() const { return failed_; }
    // The errno the source's failed read left (0 when it set none).
    int systemError() const { return systemError_; }

    std::int64_t position() const { return pos_; }

    // Moves to absolute `offset`; false when the input can neither seek nor
    // read forward to it (going back past what the buffer holds, or the end
    // of the input reached first).
    bool seek(std::int64_t offset);

    // The input's size in bytes, -1 when the source cannot tell it.
    std::int64_t size() const { return size_; }
    // True when the source can seek (or is held whole in memory from here).
    bool canSeek() const { return canSeek_; }

    // Keeps every byte from the current position on in memory (see above).
    void retain(bool on);
    // While retaining, the bytes before `offset` may be let go.
    void keepFrom(std::int64_t offset) { keepFrom_ = offset; }

    // Reads the rest of the input into memory (retained), so that every
    // position from the current one on can be gone back to; the size is
    // known afterwards.
    void holdRest();

private:
    // Fills the buffer from the source at srcPos_; false at the end or on an error.
    bool fill();

    Source source_;
    std::vector<unsigned char> buf_;
    std::int64_t bufStart_ = 0;   // absolute position of buf_[0]
    std::size_t bufLen_ = 0;      // bytes of buf_ that hold input
    std::int64_t srcPos_ = 0;     // the source's own position
    std::int64_t pos_ = 0;        // where the next read starts
    std::int64_t size_ = -1;
    bool canSeek_ = false;
    bool retain_ = false;
    std::int64_t keepFrom_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
    int systemError_ = 0;
};

}  // namespace sndlift

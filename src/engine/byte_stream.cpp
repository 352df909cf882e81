/*
 * Reads a source in chunks into one buffer and hands bytes out by absolute position. pos_ is where
 * the caller stands and srcPos_ where the source stands; they drift apart because seek() may move
 * only pos_, and read() closes the gap when bytes are wanted. The buffer covers bufLen_ bytes from
 * bufStart_, and fill() extends it from srcPos_ while retaining, or replaces it otherwise.
 */
#include "engine/byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sndlift {

namespace {
constexpr std::size_t kChunk = 1 << 16;
}  // namespace

ByteStream::ByteStream(Source source) : source_(std::move(source)) {
    // Seeking to 0 both tests whether the source can seek and rewinds it.
    canSeek_ = source_.seek && source_.seek(0);
    size_ = source_.size ? source_.size() : -1;
}

void ByteStream::retain(bool on) {
    if (on && !retain_) {
        keepFrom_ = pos_;
        // The buffer must hold the input from the current position on up to
        // the source's position, without a gap.
        const std::int64_t end = bufStart_ + static_cast<std::int64_t>(bufLen_);
        // With 65536 bytes buffered from 0, the source at 65536 and pos_ at 100, nothing is
        // dropped: later chunks follow on directly.
        if (!(pos_ >= bufStart_ && pos_ <= end && end == srcPos_)) {
            if (pos_ != srcPos_ && canSeek_ && source_.seek(pos_)) {
                srcPos_ = pos_;
                atEnd_ = false;
            }
            bufStart_ = srcPos_;
            bufLen_ = 0;
        }
    }
    retain_ = on;
}

bool ByteStream::fill() {
    if (atEnd_) return false;
    const std::int64_t end = bufStart_ + static_cast<std::int64_t>(bufLen_);
    if (!retain_ || end != srcPos_) {
        bufStart_ = srcPos_;
        bufLen_ = 0;
        if (buf_.size() > 16 * kChunk) {
            buf_.clear();
            buf_.shrink_to_fit();
        }
    }
    // Waits until at least a whole chunk can go, so that the move is not made for a few bytes, and
    // drops nothing while the caller stands before keepFrom_.
    if (retain_ && keepFrom_ - bufStart_ >= static_cast<std::int64_t>(kChunk) &&
        keepFrom_ - bufStart_ <= static_cast<std::int64_t>(bufLen_) && pos_ >= keepFrom_) {
        // Bytes no one will come back for.
        const std::size_t drop = static_cast<std::size_t>(keepFrom_ - bufStart_);
        std::memmove(buf_.data(), buf_.data() + drop, bufLen_ - drop);
        bufLen_ -= drop;
        bufStart_ += static_cast<std::int64_t>(drop);
    }
    if (buf_.size() < bufLen_ + kChunk) buf_.resize(bufLen_ + kChunk);
    // Cleared so that a source that fails without setting errno leaves 0, not a stale value.
    errno = 0;
    const std::ptrdiff_t got = source_.read(buf_.data() + bufLen_, kChunk);
    if (got <= 0) {
        if (got < 0 && !failed_) systemError_ = errno;
        atEnd_ = true;
        failed_ = failed_ || got < 0;
        return false;
    }
    bufLen_ += static_cast<std::size_t>(got);
    srcPos_ += got;
    return true;
}

std::size_t ByteStream::read(void* dst, std::size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        const std::int64_t end = bufStart_ + static_cast<std::int64_t>(bufLen_);
        if (pos_ >= bufStart_ && pos_ < end) {
            const std::size_t k = std::min(n - done, static_cast<std::size_t>(end - pos_));
            std::memcpy(out + done, buf_.data() + (pos_ - bufStart_), k);
            pos_ += static_cast<std::int64_t>(k);
            done += k;
            continue;
        }
        if (pos_ != srcPos_) {
            // A successful seek also lifts atEnd_, so reading can resume after the end was met.
            if (canSeek_ && source_.seek(pos_)) {
                srcPos_ = pos_;
                atEnd_ = false;
                bufStart_ = srcPos_;
                bufLen_ = 0;
            } else if (pos_ > srcPos_) {
                if (!fill()) break;  // reading forward to it
                continue;
            } else {
                break;  // behind what the buffer holds, and no seek
            }
        }
        if (atEnd_) break;
        // Not while retaining: bytes that bypass the buffer could not be gone back to.
        if (!retain_ && n - done >= kChunk) {
            // Large reads go straight to the caller.
            const std::ptrdiff_t got = source_.read(out + done, n - done);
            if (got <= 0) {
                atEnd_ = true;
                failed_ = failed_ || got < 0;
                break;
            }
            srcPos_ += got;
            pos_ = srcPos_;
            done += static_cast<std::size_t>(got);
            bufStart_ = srcPos_;
            bufLen_ = 0;
            continue;
        }
        if (!fill()) break;
    }
    return done;
}

bool ByteStream::seek(std::int64_t offset) {
    if (offset < 0) return false;
    const std::int64_t end = bufStart_ + static_cast<std::int64_t>(bufLen_);
    // On a seekable source only pos_ changes here, so an offset it cannot reach shows later as a
    // short read.
    if ((offset >= bufStart_ && offset <= end) || canSeek_) {
        pos_ = offset;
        return true;
    }
    if (offset < bufStart_) return false;
    // Forward on an input that cannot seek: read up to it.
    pos_ = std::max(pos_, end);
    // From 0 to offset 100000, full chunks take two fills: the source stops at 131072 and the
    // second chunk holds the offset.
    while (srcPos_ < offset) {
        if (!fill()) {
            pos_ = srcPos_;
            return false;
        }
    }
    pos_ = offset;
    return true;
}

void ByteStream::holdRest() {
    retain(true);
    while (fill()) {
    }
    if (!canSeek_ || size_ < 0) size_ = srcPos_;
}

}  // namespace sndlift

// Fuzz target: the engine's Reader over arbitrary bytes, read in one format
// with random seeks and reads of random lengths, all in process.
//
// Input: byte 0 picks the way of reading, bytes 1 to 4 seed the operations,
// the rest is the file:
//   byte0 & 7          the sample format (Int16, Int32, Float32, Float64,
//                      Stored; 5 to 7 are Int16 again)
//   byte0 & 8          the source cannot seek (as a pipe)
//   byte0 & 0x10       the source hands out at most 7 bytes per read
//   byte0 & 0x80       the rest is a Shorten stream body, wrapped in a valid
//                      SPHERE header as in convert_fuzz (byte 5 picks its form)
//
// The oracle is a second Reader over the same bytes, read from the start to
// the end (or up to kMaxFrames frames) in the same format: every frame the
// seeking reader delivers must be the frame at that position, tell() must
// follow every read and seek, frameCount() must be the sequential count,
// and the only failures are sndlift::Error with a one-line text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sndlift/reader.h"

namespace {

using sndlift::Error;
using sndlift::Reader;
using sndlift::SampleFormat;

constexpr int64_t kMaxFrames = 1 << 18;   // frames the oracle decodes at most
constexpr size_t kMaxRead = 5000;          // frames per read at most

sndlift::Source memorySource(const std::vector<uint8_t>& bytes, bool seekable, size_t piece) {
    auto at = std::make_shared<size_t>(0);
    sndlift::Source s;
    s.read = [&bytes, at, piece](void* buffer, size_t n) -> std::ptrdiff_t {
        const size_t k = std::min({n, piece, bytes.size() - *at});
        if (k > 0) std::memcpy(buffer, bytes.data() + *at, k);   // an empty file has no data() to copy from
        *at += k;
        return static_cast<std::ptrdiff_t>(k);
    };
    if (seekable) {
        s.seek = [&bytes, at](int64_t offset) {
            if (offset < 0 || static_cast<uint64_t>(offset) > bytes.size()) return false;
            *at = static_cast<size_t>(offset);
            return true;
        };
        s.size = [&bytes]() { return static_cast<int64_t>(bytes.size()); };
    }
    return s;
}

void checkLine(const Error& e) {
    const std::string text = e.what();
    if (text.empty() || text.find('\n') != std::string::npos) fuzz::fail("an error that is not one line");
}

struct Rng {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint8_t mode = data[0];
    static const SampleFormat kFormats[] = {SampleFormat::Int16,   SampleFormat::Int32,  SampleFormat::Float32,
                                            SampleFormat::Float64, SampleFormat::Stored, SampleFormat::Int16,
                                            SampleFormat::Int16,   SampleFormat::Int16};
    const SampleFormat format = kFormats[mode & 7];
    const bool seekable = (mode & 8) == 0;
    const size_t piece = (mode & 0x10) ? 7 : SIZE_MAX;
    Rng rng{static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
            static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24};

    std::vector<uint8_t> file;
    if (mode & 0x80) {
        if (size < 6) return 0;
        file = fuzz::wrapStream(data[5], data + 6, size - 6);
    } else {
        file.assign(data + 5, data + size);
    }

    // The oracle: everything from the start, in order.
    std::vector<uint8_t> all;
    int64_t frames = 0;
    bool complete = false;   // the oracle read to the true end without a failure
    size_t frameBytes = 0;
    try {
        Reader whole = Reader::openSource(memorySource(file, true, SIZE_MAX), "in.sph");
        frameBytes = sndlift::bytesPerSample(format, whole.facts()) * static_cast<size_t>(whole.facts().channels);
        if (frameBytes == 0) fuzz::fail("a frame of no bytes");
        std::vector<uint8_t> buf(kMaxRead * frameBytes);
        for (;;) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(kMaxRead, kMaxFrames - frames));
            if (want == 0) break;
            const size_t got = whole.read(buf.data(), want, format);
            if (got > want) fuzz::fail("read delivered more frames than asked");
            if (got == 0) {
                complete = true;
                break;
            }
            all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got * frameBytes));
            frames += static_cast<int64_t>(got);
            if (whole.tell() != frames) fuzz::fail("tell disagrees with the frames read");
        }
    } catch (const Error& e) {
        checkLine(e);
        if (frameBytes == 0) return 0;   // not a usable SPHERE file
    }

    // The same bytes read with seeks, through the source the mode picks.
    try {
        Reader r = Reader::openSource(memorySource(file, seekable, piece), "in.sph");
        std::vector<uint8_t> buf(kMaxRead * frameBytes);
        for (int op = 0; op < 12; ++op) {
            const uint32_t v = rng.next();
            if (v % 3 == 0) {
                // Anywhere up to a little beyond what the oracle saw.
                const int64_t target = static_cast<int64_t>(rng.next() % static_cast<uint32_t>(frames + 16));
                r.seek(target);
                const int64_t expect = complete ? std::min(target, frames) : target;
                if (target <= frames && r.tell() != expect) fuzz::fail("tell after a seek is not the frame sought");
                if (complete && r.tell() != expect) fuzz::fail("a seek beyond the end is not clipped to it");
            } else {
                const int64_t at = r.tell();
                const size_t want = 1 + rng.next() % kMaxRead;
                const size_t got = r.read(buf.data(), want, format);
                if (got > want) fuzz::fail("read delivered more frames than asked");
                if (r.tell() != at + static_cast<int64_t>(got)) fuzz::fail("tell does not follow a read");
                // Frames the oracle knows must be the same.
                const int64_t known = std::min<int64_t>(at + static_cast<int64_t>(got), frames) - at;
                if (known > 0 && std::memcmp(buf.data(), all.data() + static_cast<size_t>(at) * frameBytes,
                                             static_cast<size_t>(known) * frameBytes) != 0)
                    fuzz::fail("frames after a seek differ from the same frames read in order");
                if (complete && at <= frames && got != static_cast<size_t>(std::min<int64_t>(want, frames - at)))
                    fuzz::fail("a read stopped short of the end, or went past it");
            }
        }
        if (complete) {
            const int64_t at = r.tell();
            if (r.frameCount() != frames) fuzz::fail("frameCount differs from the frames read in order");
            if (r.tell() != at) fuzz::fail("frameCount moved the read position");
        }
    } catch (const Error& e) {
        checkLine(e);
        // A failure is acceptable only where the oracle could not see all of
        // the data either, or from an input that cannot seek back.
        if (complete && seekable) {
            const std::string text = e.what();
            fuzz::fail(("a failure where reading in order had none: " + text).c_str());
        }
    }
    return 0;
}

// Fuzz target: the whole treatment of one arbitrary input file, stored or
// Shorten-compressed, as the per-file dispatch does it in place.
//
// The first input byte picks the options, the rest is the file:
//   byte % 3        channels: all, -c 1, -c 2
//   byte / 3 % 3    coding:   as input, -u, -p
//   byte / 9 % 2    format:   WAV, -f raw
//   byte / 18 % 2   -v
//   byte / 36 % 2   the file arrives through a FIFO, as from a pipe: read
//                   once, without a size (then the header's count stands,
//                   and a count beyond 32 bits makes an RF64 header)
//   byte & 0x80     the rest is a Shorten stream body instead of a file: the
//                   next byte picks a valid SPHERE header and the stream's
//                   version (bit 0: 2 channels; bits 1-2: 16-bit "01",
//                   16-bit "10", mu-law, 8-bit linear; bit 3: version 2),
//                   the bytes after it follow "ajkg" and the version byte.
//                   This keeps the mutations on the decoder's input.
// Fatal conditions of the command (failed writes, memory it cannot get) are
// defined outcomes and must carry status 1; the streams must be closed
// afterwards and the input must be left unchanged.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sndlift.h"

namespace {

const char* const kOutputs[] = {"in.wav", "in.wa1", "in.wa2", "in.raw", "in.ra1", "in.ra2"};
constexpr int kChannelOption[] = {2, 0, 1};

bool sameContents(const char* name, const uint8_t* bytes, size_t size) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    std::vector<uint8_t> back(size + 1);
    const size_t got = std::fread(back.data(), 1, size + 1, f);
    std::fclose(f);
    return got == size && (size == 0 || std::memcmp(back.data(), bytes, size) == 0);
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint64_t le64(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint64_t>(le32(b, at)) | static_cast<uint64_t>(le32(b, at + 4)) << 32;
}

// A WAV output must describe itself: its size fields agree with its length.
// The data chunk is the last chunk; an odd one is followed by a pad byte,
// counted in the RIFF size only. An RF64 header holds the sizes in its ds64
// chunk (the one right after "WAVE").
void checkWavSizes(const char* name) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return;
    std::vector<uint8_t> b(256);
    b.resize(std::fread(b.data(), 1, b.size(), f));
    std::fseek(f, 0, SEEK_END);
    const uint64_t size = static_cast<uint64_t>(std::ftell(f));
    std::fclose(f);
    const bool rf64 = b.size() >= 4 && std::memcmp(b.data(), "RF64", 4) == 0;
    if (b.size() < 44 || (!rf64 && std::memcmp(b.data(), "RIFF", 4) != 0) || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        fuzz::fail("WAV output without its header");
    if (rf64 && (b.size() < 36 || std::memcmp(b.data() + 12, "ds64", 4) != 0)) fuzz::fail("RF64 output without ds64");
    size_t at = 12;
    while (at + 8 <= b.size() && std::memcmp(b.data() + at, "data", 4) != 0) at += 8 + le32(b, at + 4);
    if (at + 8 > b.size()) fuzz::fail("WAV header without its data chunk");
    const uint64_t header = at + 8;
    if (size < header) fuzz::fail("WAV output shorter than its header");
    const uint64_t riffSize = rf64 ? le64(b, 20) : le32(b, 4);
    const uint64_t dataSize = rf64 ? le64(b, 28) : le32(b, at + 4);
    if (riffSize != size - 8) fuzz::fail("RIFF length disagrees with the file");
    if (dataSize + (dataSize & 1) != size - header) fuzz::fail("data length disagrees with the file");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enterWorkDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned pick = data[0] & 0x7F;
    const bool streamBody = (data[0] & 0x80) != 0;
    Options opt = fuzz::inPlaceOptions();
    opt.chanoutOpt = kChannelOption[pick % 3];
    opt.sizeoutOpt = static_cast<int>(pick / 3 % 3);
    opt.outtype = (pick / 9 % 2) ? "RAW" : "RIFF";
    opt.outorder = opt.riff() ? "01" : opt.nativorder;
    opt.verbose = static_cast<int>(pick / 18 % 2);
    const bool piped = (pick / 36 % 2) != 0;

    std::vector<uint8_t> file;
    if (streamBody) {
        if (size < 2) return 0;
        file = fuzz::wrapStream(data[1], data + 2, size - 2);
    } else {
        file.assign(data + 1, data + size);
    }
    for (const char* out : kOutputs) std::remove(out);
    std::remove("in.sph");
    std::unique_ptr<fuzz::FifoWriter> writer;
    if (piped) {
        if (mkfifo("in.sph", 0600) != 0) fuzz::fail("cannot make the input FIFO");
        writer = std::make_unique<fuzz::FifoWriter>("in.sph", file);
    } else {
        fuzz::writeInput("in.sph", file.data(), file.size());
    }

    bool exited = false;
    const int descriptors = fuzz::openDescriptors();
    WorkBuffers& buffers = fuzz::sharedBuffers();
    try {
        Run run(opt, buffers);
        argv_walk(run, "in.sph");
    } catch (const FatalExit& e) {
        if (e.status != 1) fuzz::fail("the program exited with a status other than 1");
        exited = true;
    }
    std::fflush(stdout);
    writer.reset();
    // The file's job closed its input and dropped an output left pending,
    // whatever ended it.
    if (fuzz::openDescriptors() != descriptors) fuzz::fail("a descriptor was left open");

    if (!exited) {
        if (buffers.inpbuf.size() < static_cast<size_t>(kWorkBufferSize) ||
            buffers.outbuf.size() < static_cast<size_t>(kWorkBufferSize))
            fuzz::fail("a work buffer shrank");
        for (const char* out : kOutputs)
            if (out[3] == 'w') checkWavSizes(out);
    }
    if (!piped && !sameContents("in.sph", file.data(), file.size())) fuzz::fail("the input was altered");
    return 0;
}

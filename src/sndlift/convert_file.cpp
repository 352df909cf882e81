// Conversion of one SPHERE file: output creation, the working sample size and
// channel selection, the WAV header, and the transfer of stored samples.
//
// Stored samples are read in blocks of whole frames, turned into the
// output's samples by the engine's decoder and output plan (channel
// selection, coding, byte order) and written. The output holds whole output
// frames only: where the data ends inside a frame, the frame is dropped,
// except that the one channel selected for extraction keeps its sample when
// that sample is complete.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/stored_samples.h"
#include "platform.h"
#include "sndlift.h"
#include "sndlift/output.h"
#include "sndlift/wav.h"

namespace {

constexpr size_t kBlock = size_t{1} << 20;   // stored bytes read per block (whole frames)
// Data up to this size goes through the streams, which already hold its
// first bytes: for small files that takes fewer calls than the direct way.
constexpr size_t kSmall = size_t{1} << 16;

[[noreturn]] void failWrite(const std::string& outname) {
    headerWrittenOrFail();
    fatal("Failed while writing sample data to %s\n", outname.c_str());
}

// The samples' way between the files. Between two regular files they are
// read and written by positioned calls at the offsets kept here, a large
// block at a time straight into and out of the work buffers (no copies
// through the streams' buffers); otherwise (a pipe, an input read on behind
// bytes already taken from it) through the streams. The output stream is
// set to the end of the transfer afterwards; the input stream is only
// closed after it and is left where it was.
struct Transfer {
    int in = -1, out = -1;
    long long inAt = 0, inEnd = 0, outAt = 0;
    bool direct() const { return in >= 0; }
};

Transfer startTransfer(const std::string& outname) {
    Transfer t;
    // The data's size is known only for a regular file.
    if (rs.dataBytes < static_cast<long long>(kSmall)) return t;
    const long long inAt = inputOffset();
    if (inAt < 0) return t;
    const int in = fileno(rs.fpin), out = pio::regularFileOf(rs.fpout);
    if (in < 0 || out < 0) return t;
    // The header goes out first, through the stream that holds it.
    if (std::fflush(rs.fpout) != 0) failWrite(outname);
    const long long outAt = streamPosition(rs.fpout);
    if (outAt < 0) return t;
    t.in = in;
    t.out = out;
    t.inAt = inAt;
    t.inEnd = inAt + rs.dataBytes;
    t.outAt = outAt;
    return t;
}

void endTransfer(const Transfer& t, const std::string& outname) {
    if (!t.direct()) return;
    if (!seekStream(rs.fpout, t.outAt)) failWrite(outname);
}

// A pointer into `buf` with room for `bytes` behind it whose address is
// `phase` modulo 64. The kernel copies between a file's pages and a buffer
// markedly slower at some placements of the buffer relative to the file
// offset than at others; equal placement modulo 64 is among the fast ones.
unsigned char* placed(std::vector<unsigned char>& buf, size_t bytes, long long phase) {
    if (buf.size() < bytes + 64) buf.resize(bytes + 64);
    const auto address = reinterpret_cast<std::uintptr_t>(buf.data());
    return buf.data() + ((static_cast<std::uintptr_t>(phase) - address) & 63);
}

// Reads up to `want` bytes into rs.inpbuf (or takes them where they were
// read ahead) and returns where they start; `got` tells how many arrived. Through the stream, the buffer grows with
// the bytes that arrive (a frame may be larger than a block); directly, the
// file's size bounds it. `phase`: the placement (see placed()).
unsigned char* readBlock(Transfer& t, size_t want, long long phase, size_t& got) {
    if (t.direct()) {
        const size_t avail = static_cast<size_t>(std::clamp<long long>(t.inEnd - t.inAt, 0, static_cast<long long>(want)));
        unsigned char* in = placed(rs.inpbuf, avail, phase);
        const std::ptrdiff_t n = avail ? pio::readAt(t.in, in, avail, t.inAt) : 0;
        got = n > 0 ? static_cast<size_t>(n) : 0;
        t.inAt += static_cast<long long>(got);
        return in;
    }
    // Taken where it was read ahead with the header, when it is all there.
    if (unsigned char* ahead = takeAhead(want, got)) return ahead;
    size_t held = 0;
    while (held < want) {
        const size_t piece = std::min(want - held, std::max(held, kBlock));
        if (rs.inpbuf.size() < held + piece) rs.inpbuf.resize(held + piece);
        const size_t n = readInput(rs.inpbuf.data() + held, piece);
        held += n;
        if (n < piece) break;
    }
    got = held;
    return rs.inpbuf.data();
}

void writeBlock(Transfer& t, const unsigned char* data, size_t n, const std::string& outname) {
    if (n == 0) return;
    if (t.direct()) {
        if (!pio::writeAllAt(t.out, data, n, t.outAt)) failWrite(outname);
        t.outAt += static_cast<long long>(n);
    } else if (std::fwrite(data, 1, n, rs.fpout) != n) {
        failWrite(outname);
    }
}

// Channel extraction and conversion of one block: `frames` stored frames at
// `in` turned into the output's bytes through the conversion's plan (the
// selected channel or all, in the output's coding and byte order). Returns
// where they are: in place where the engine decodes in place, else in
// rs.outbuf, placed by `phase`; `n` tells how many.
unsigned char* demux(const sndlift::StoredLayout& layout, unsigned char* in, size_t frames, long long phase,
                     size_t& n) {
    unsigned char* scratch =
        sndlift::storedDecodesInPlace(layout, rs.plan) ? nullptr : placed(rs.outbuf, frames * rs.plan.readFrameBytes, phase);
    return sndlift::storedFramesToOutput(layout, rs.plan, in, frames, scratch, n);
}

}  // namespace

long long expectedOutputFrames() {
    if (rs.doshorten || rs.dataBytes < 0) return rs.sampcount;
    return sndlift::storedOutputFrames(sndlift::storedLayout(rs.facts, ""), rs.plan, rs.sampcount, rs.dataBytes);
}

int copySamples(const std::string& outname) {
    const sndlift::StoredLayout layout = sndlift::storedLayout(rs.facts, outname);
    const sndlift::OutputPlan& plan = rs.plan;
    const size_t frameBytes = static_cast<size_t>(rs.chancount) * static_cast<size_t>(rs.samptype);
    const size_t outFrameBytes = plan.frameBytes();
    const size_t perBlock = std::max<size_t>(1, kBlock / frameBytes);
    const bool inPlace = sndlift::storedDecodesInPlace(layout, plan);

    // The frames the header promises, within what the output header can
    // describe; with the data's size known, also an incomplete frame behind them.
    long long remaining = std::min<long long>(rs.sampcount, rs.dataLimit / static_cast<long long>(outFrameBytes));
    const long long whole = remaining;
    long long tail = 0;
    if (rs.dataBytes >= 0 && remaining == rs.sampcount)
        tail = std::clamp<long long>(rs.dataBytes - rs.sampcount * static_cast<long long>(frameBytes), 0,
                                     static_cast<long long>(frameBytes) - 1);
    long long framesRead = 0;
    Transfer t = startTransfer(outname);
    try {
        while (remaining > 0 || tail > 0) {
            const size_t frames = static_cast<size_t>(std::min<long long>(remaining, static_cast<long long>(perBlock)));
            const size_t want = remaining > 0 ? frames * frameBytes : static_cast<size_t>(tail);
            // Converted in place, a block is written from where it was read:
            // it is placed for the output's offset; else for the input's.
            size_t got = 0;
            unsigned char* in = readBlock(t, want, inPlace ? t.outAt : t.inAt, got);
            const size_t complete = got / frameBytes;
            size_t n = 0;
            if (complete) {
                const unsigned char* out = demux(layout, in, complete, t.outAt, n);
                writeBlock(t, out, n, outname);
            }
            framesRead += static_cast<long long>(complete);
            if (got < want || remaining == 0) {
                // The data ends inside a frame: only a selected channel's
                // complete sample is kept from it.
                if (rs.outbuf.size() < plan.readFrameBytes) rs.outbuf.resize(plan.readFrameBytes);
                const size_t k = sndlift::incompleteFrameToOutput(layout, plan, in + complete * frameBytes,
                                                                  got - complete * frameBytes, rs.outbuf.data());
                writeBlock(t, rs.outbuf.data(), k, outname);
                remaining = 0;
                tail = 0;
            } else {
                remaining -= static_cast<long long>(frames);
            }
        }
    } catch (const std::bad_alloc&) {
        fatal("Not enough memory for the frames of the input\n");
    }
    endTransfer(t, outname);
    return framesRead == whole && whole == rs.sampcount ? 0 : 1;
}

int ConvertFile(const std::string& inname, const std::string& outname) {
    settleConversion();

    if (outputRefused(inname, outname) || conversionRefused(inname)) return 1;

    // The output is written under a temporary name and takes its own only
    // when complete; every exit before that removes it.
    if (const std::string why = createOutput(outname, kNoExecute); !why.empty()) fatal("%s\n", why.c_str());
    static char outBuffer[1 << 16];
    std::setvbuf(rs.fpout, outBuffer, _IOFBF, sizeof outBuffer);

    const bool riff = rs.outtype == "RIFF";
    rs.dataLimit = LLONG_MAX;
    const int headerLen = riff ? writeRIFFHeader() : 0;
    const int result = rs.doshorten ? shortenXtract(inname) : copySamples(outname);

    // Buffered samples that cannot be written are a failed write as well.
    if (std::fflush(rs.fpout) != 0) {
        if (rs.doshorten) fatal("failure writing uncompressed data\n");
        failWrite(outname);
    }
    if (riff) {
        // An output that cannot seek (a FIFO) keeps the header computed in
        // advance; the transfer wrote what it announced unless the data ended early.
        const long long end = streamPosition(rs.fpout);
        const long long dataBytes = end >= headerLen ? end - headerLen : announcedDataBytes();
        if (sndlift::wavPadBytes(static_cast<std::uint64_t>(dataBytes)) &&
            (std::fputc(0, rs.fpout) == EOF || std::fflush(rs.fpout) != 0))
            failWrite(outname);
        if (end >= headerLen) rewriteRIFFSizes(dataBytes);
    }
    if (const std::string why = finishOutput(outname, true); !why.empty()) fatal("%s\n", why.c_str());
    return result;
}

// Conversions that have no defined result for this file and these options;
// refused with one line before anything is renamed or written.
int conversionRefused(const std::string& inname) {
    if (!rs.doshorten && rs.samptype > 4) {
        printOut("Unable to convert %d-byte samples of %s\n", rs.samptype, inname.c_str());
        return 1;
    }
    // A WAV header holds the channel count and the bytes per frame in 16 bits.
    settleConversion();
    if (rs.outtype == "RIFF" && rs.plan.frameBytes() > 65535) {
        printOut("Unable to convert %s: %d channels do not fit in a WAV header\n", inname.c_str(), rs.plan.channels);
        return 1;
    }
    return 0;
}

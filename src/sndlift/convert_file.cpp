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

[[noreturn]] void failWrite(FileJob& job, const std::string& outname) {
    headerWrittenOrFail(job);
    job.fatal("Failed while writing sample data to %s\n", outname.c_str());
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

Transfer startTransfer(FileJob& job, const std::string& outname) {
    Transfer t;
    // The data's size is known only for a regular file.
    if (job.dataBytes < static_cast<long long>(kSmall)) return t;
    const long long inAt = inputOffset(job);
    if (inAt < 0) return t;
    const int in = fileno(job.fpin), out = pio::regularFileOf(job.fpout);
    if (in < 0 || out < 0) return t;
    // The header goes out first, through the stream that holds it.
    if (std::fflush(job.fpout) != 0) failWrite(job, outname);
    const long long outAt = streamPosition(job.fpout);
    if (outAt < 0) return t;
    t.in = in;
    t.out = out;
    t.inAt = inAt;
    t.inEnd = inAt + job.dataBytes;
    t.outAt = outAt;
    return t;
}

void endTransfer(FileJob& job, const Transfer& t, const std::string& outname) {
    if (!t.direct()) return;
    if (!seekStream(job.fpout, t.outAt)) failWrite(job, outname);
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

// Reads up to `want` bytes into the input buffer (or takes them where they were
// read ahead) and returns where they start; `got` tells how many arrived. Through the stream, the buffer grows with
// the bytes that arrive (a frame may be larger than a block); directly, the
// file's size bounds it. `phase`: the placement (see placed()).
unsigned char* readBlock(FileJob& job, Transfer& t, size_t want, long long phase, size_t& got) {
    if (t.direct()) {
        const size_t avail = static_cast<size_t>(std::clamp<long long>(t.inEnd - t.inAt, 0, static_cast<long long>(want)));
        unsigned char* in = placed(job.buf.inpbuf, avail, phase);
        const std::ptrdiff_t n = avail ? pio::readAt(t.in, in, avail, t.inAt) : 0;
        got = n > 0 ? static_cast<size_t>(n) : 0;
        t.inAt += static_cast<long long>(got);
        return in;
    }
    // Taken where it was read ahead with the header, when it is all there.
    if (unsigned char* ahead = takeAhead(job, want, got)) return ahead;
    size_t held = 0;
    while (held < want) {
        const size_t piece = std::min(want - held, std::max(held, kBlock));
        if (job.buf.inpbuf.size() < held + piece) job.buf.inpbuf.resize(held + piece);
        const size_t n = readInput(job, job.buf.inpbuf.data() + held, piece);
        held += n;
        if (n < piece) break;
    }
    got = held;
    return job.buf.inpbuf.data();
}

void writeBlock(FileJob& job, Transfer& t, const unsigned char* data, size_t n, const std::string& outname) {
    if (n == 0) return;
    if (t.direct()) {
        if (!pio::writeAllAt(t.out, data, n, t.outAt)) failWrite(job, outname);
        t.outAt += static_cast<long long>(n);
    } else if (std::fwrite(data, 1, n, job.fpout) != n) {
        failWrite(job, outname);
    }
}

// Channel extraction and conversion of one block: `frames` stored frames at
// `in` turned into the output's bytes through the conversion's plan (the
// selected channel or all, in the output's coding and byte order). Returns
// where they are: in place where the engine decodes in place, else in
// the output buffer, placed by `phase`; `n` tells how many.
unsigned char* demux(FileJob& job, const sndlift::StoredLayout& layout, unsigned char* in, size_t frames, long long phase,
                     size_t& n) {
    unsigned char* scratch =
        sndlift::storedDecodesInPlace(layout, job.plan) ? nullptr : placed(job.buf.outbuf, frames * job.plan.readFrameBytes, phase);
    return sndlift::storedFramesToOutput(layout, job.plan, in, frames, scratch, n);
}

}  // namespace

long long expectedOutputFrames(const FileJob& job) {
    if (job.doshorten() || job.dataBytes < 0) return job.sampcount();
    return sndlift::storedOutputFrames(sndlift::storedLayout(job.facts, ""), job.plan, job.sampcount(), job.dataBytes);
}

int copySamples(FileJob& job, const std::string& outname) {
    const sndlift::StoredLayout layout = sndlift::storedLayout(job.facts, outname);
    const sndlift::OutputPlan& plan = job.plan;
    const long long sampcount = job.sampcount();
    const size_t frameBytes = static_cast<size_t>(job.chancount()) * static_cast<size_t>(job.samptype());
    const size_t outFrameBytes = plan.frameBytes();
    const size_t perBlock = std::max<size_t>(1, kBlock / frameBytes);
    const bool inPlace = sndlift::storedDecodesInPlace(layout, plan);

    // The frames the header promises, within what the output header can
    // describe; with the data's size known, also an incomplete frame behind them.
    long long remaining = std::min<long long>(sampcount, job.dataLimit / static_cast<long long>(outFrameBytes));
    const long long whole = remaining;
    long long tail = 0;
    if (job.dataBytes >= 0 && remaining == sampcount)
        tail = std::clamp<long long>(job.dataBytes - sampcount * static_cast<long long>(frameBytes), 0,
                                     static_cast<long long>(frameBytes) - 1);
    long long framesRead = 0;
    Transfer t = startTransfer(job, outname);
    try {
        while (remaining > 0 || tail > 0) {
            const size_t frames = static_cast<size_t>(std::min<long long>(remaining, static_cast<long long>(perBlock)));
            const size_t want = remaining > 0 ? frames * frameBytes : static_cast<size_t>(tail);
            // Converted in place, a block is written from where it was read:
            // it is placed for the output's offset; else for the input's.
            size_t got = 0;
            unsigned char* in = readBlock(job, t, want, inPlace ? t.outAt : t.inAt, got);
            const size_t complete = got / frameBytes;
            size_t n = 0;
            if (complete) {
                const unsigned char* out = demux(job, layout, in, complete, t.outAt, n);
                writeBlock(job, t, out, n, outname);
            }
            framesRead += static_cast<long long>(complete);
            if (got < want || remaining == 0) {
                // The data ends inside a frame: only a selected channel's
                // complete sample is kept from it.
                std::vector<unsigned char>& outbuf = job.buf.outbuf;
                if (outbuf.size() < plan.readFrameBytes) outbuf.resize(plan.readFrameBytes);
                const size_t k = sndlift::incompleteFrameToOutput(layout, plan, in + complete * frameBytes,
                                                                  got - complete * frameBytes, outbuf.data());
                writeBlock(job, t, outbuf.data(), k, outname);
                remaining = 0;
                tail = 0;
            } else {
                remaining -= static_cast<long long>(frames);
            }
        }
    } catch (const std::bad_alloc&) {
        job.fatal("Not enough memory for the frames of the input\n");
    }
    endTransfer(job, t, outname);
    return framesRead == whole && whole == sampcount ? 0 : 1;
}

int ConvertFile(FileJob& job, const std::string& inname, const std::string& outname) {
    if (outputRefused(job, inname, outname) || conversionRefused(job, inname)) return 1;

    // The output is written under a temporary name and takes its own only
    // when complete; every exit before that removes it.
    if (const std::string why = createOutput(job, outname, kNoExecute); !why.empty()) job.fatal("%s\n", why.c_str());
    std::setvbuf(job.fpout, job.buf.outStream.data(), _IOFBF, job.buf.outStream.size());

    const bool riff = job.opt.riff();
    job.dataLimit = LLONG_MAX;
    const int headerLen = riff ? writeRIFFHeader(job) : 0;
    const int result = job.doshorten() ? shortenXtract(job, inname) : copySamples(job, outname);

    // Buffered samples that cannot be written are a failed write as well.
    if (std::fflush(job.fpout) != 0) {
        if (job.doshorten()) job.fatal("failure writing uncompressed data\n");
        failWrite(job, outname);
    }
    if (riff) {
        // An output that cannot seek (a FIFO) keeps the header computed in
        // advance; the transfer wrote what it announced unless the data ended early.
        const long long end = streamPosition(job.fpout);
        const long long dataBytes = end >= headerLen ? end - headerLen : announcedDataBytes(job);
        const bool pad = sndlift::wavPadBytes(static_cast<std::uint64_t>(dataBytes)) != 0;
        if (pad && (std::fputc(0, job.fpout) == EOF || std::fflush(job.fpout) != 0)) failWrite(job, outname);
        if (end >= headerLen) rewriteRIFFSizes(job, dataBytes);
        if (end >= 0) job.outputSize = end + (pad ? 1 : 0);
    }
    if (const std::string why = finishOutput(job, outname, true); !why.empty()) job.fatal("%s\n", why.c_str());
    return result;
}

// Conversions that have no defined result for this file and these options;
// refused with one line before anything is renamed or written.
int conversionRefused(FileJob& job, const std::string& inname) {
    if (!job.doshorten() && job.samptype() > 4) {
        job.printOut("Unable to convert %d-byte samples of %s\n", job.samptype(), inname.c_str());
        return 1;
    }
    // A WAV header holds the channel count and the bytes per frame in 16 bits.
    if (job.opt.riff() && job.plan.frameBytes() > 65535) {
        job.printOut("Unable to convert %s: %d channels do not fit in a WAV header\n", inname.c_str(), job.plan.channels);
        return 1;
    }
    return 0;
}

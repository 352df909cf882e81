// Conversion of one SPHERE file: output creation, the working sample size and
// channel selection, the WAV header, and the transfer of stored samples.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "shorten_x/pcm2ulaw.h"
#include "sndlift.h"
#include "ulaw_tables.h"

namespace {

constexpr size_t kBlock = 16384;   // bytes read per block; expands to at most 32768

[[noreturn]] void failWrite(const std::string& outname) {
    std::printf("Failed while writing sample data to %s\n", outname.c_str());
    std::fflush(stdout);
    std::exit(1);
}

bool differ(const char* a, const char* b) { return std::strcmp(a, b) != 0; }

// Keeps the samples of channel `chanout` of every frame. The position inside
// the frame carries over from block to block, so frames may straddle blocks.
struct Demux {
    size_t frame = 0, lo = 0, hi = 0, pos = 0;
    size_t run(unsigned char* b, size_t n) {
        size_t out = 0;
        for (size_t i = 0; i < n; ++i) {
            if (pos >= lo && pos < hi) b[out++] = b[i];
            if (++pos == frame) pos = 0;
        }
        return out;
    }
};

}  // namespace

int copySamples(const std::string& outname) {
    const long long frameBytes = static_cast<long long>(rs.chancount) * rs.samptype;
    const bool extract = outputChannels(rs.chanout, rs.chancount) < rs.chancount;
    Demux demux;
    demux.frame = static_cast<size_t>(frameBytes);
    demux.lo = static_cast<size_t>(rs.chanout) * static_cast<size_t>(rs.samptype);
    demux.hi = demux.lo + static_cast<size_t>(rs.samptype);

    // Companded 8-bit data expanded to 16 bits: the linear values in output order.
    uint16_t expand[256];
    const bool swapOut = differ(rs.outorder, rs.nativorder);
    for (int c = 0; c < 256; ++c) {
        const uint16_t v = static_cast<uint16_t>(rs.isAlaw ? alaw2pcm[c] : ulaw2pcm[c]);
        expand[c] = swapOut ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
    }

    long long bytesRead = 0, frames = 0;
    for (;;) {
        unsigned char* in = rs.inpbuf.data();
        unsigned char* out = rs.outbuf.data();
        size_t n = std::fread(in, 1, kBlock, rs.fpin);
        if (n == 0 || frames >= rs.sampcount) return frames == rs.sampcount ? 0 : 1;
        bytesRead += static_cast<long long>(n);
        frames = bytesRead / frameBytes;

        if (extract) n = demux.run(in, n);

        const unsigned char* data = in;
        if (rs.samptype < rs.sizeout) {
            // 8-bit companded -> 16-bit linear.
            for (size_t i = 0; i < n; ++i) std::memcpy(out + 2 * i, &expand[in[i]], 2);
            n *= 2;
            data = out;
        } else if (rs.sizeout < rs.samptype) {
            // 16-bit linear -> mu-law, each sample first brought into host order.
            const unsigned char* src = in;
            if (differ(rs.inporder, rs.nativorder)) {
                swabBytes(in, out, n);
                src = out;
            }
            unsigned char* dst = (src == in) ? out : in;
            const size_t samples = n / 2;
            for (size_t i = 0; i < samples; ++i) {
                int16_t v;
                std::memcpy(&v, src + 2 * i, 2);
                dst[i] = static_cast<unsigned char>(pcm2ulaw(v));
            }
            n = samples;
            data = dst;
        } else if (rs.samptype == 2 && differ(rs.inporder, rs.outorder)) {
            swabBytes(in, out, n);
            data = out;
        } else if (rs.isAlaw && rs.sizeoutOpt == 1) {
            for (size_t i = 0; i < n; ++i) in[i] = alaw2ulaw[in[i]];
        }
        if (std::fwrite(data, 1, n, rs.fpout) != n) failWrite(outname);
    }
}

int ConvertFile(const std::string& inname, const std::string& outname) {
    settleConversion();

    if (outputRefused(inname, outname) || conversionRefused(inname)) return 1;

    // The output is written under a temporary name and takes its own only
    // when complete; every exit before that removes it.
    if (!createOutput(outname)) {
        std::fflush(stdout);
        std::exit(1);
    }
    static char outBuffer[1 << 16];
    std::setvbuf(rs.fpout, outBuffer, _IOFBF, sizeof outBuffer);

    const bool riff = rs.outtype == "RIFF";
    const int headerLen = riff ? writeRIFFHeader() : 0;
    const int result = rs.doshorten ? shortenXtract() : copySamples(outname);

    // Buffered samples that cannot be written are a failed write as well.
    if (std::fflush(rs.fpout) != 0) {
        if (rs.doshorten) fatal("failure writing uncompressed data\n");
        failWrite(outname);
    }
    if (riff) {
        const long long end = static_cast<long long>(std::ftell(rs.fpout));
        if (end >= headerLen) rewriteRIFFSizes(end - headerLen);
    }
    if (!finishOutput(outname)) {
        std::fflush(stdout);
        std::exit(1);
    }
    return result;
}

// Conversions that have no defined result for this file and these options;
// refused with one line before anything is renamed or written.
int conversionRefused(const std::string& inname) {
    if (!rs.doshorten && rs.samptype > 2 && rs.sizeoutOpt != 0) {
        std::printf("Unable to convert %d-byte samples of %s to %s\n", rs.samptype, inname.c_str(),
                    rs.sizeoutOpt == 1 ? "8-bit mu-law" : "16-bit linear");
        return 1;
    }
    // A WAV header holds the channel count and the bytes per frame in 16 bits.
    const int chanout = rs.chancount == 1 ? 1 : rs.chanoutOpt;
    const long long frame = static_cast<long long>(outputChannels(chanout, rs.chancount)) *
                            (rs.sizeoutOpt ? rs.sizeoutOpt : rs.samptype);
    if (rs.outtype == "RIFF" && frame > 65535) {
        std::printf("Unable to convert %s: %d channels do not fit in a WAV header\n", inname.c_str(),
                    outputChannels(chanout, rs.chancount));
        return 1;
    }
    return 0;
}

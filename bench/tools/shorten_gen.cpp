// shorten_gen KIND SECONDS OUT [SEED]: writes a Shorten-compressed SPHERE
// file of speech-like audio made with the test encoder, streaming, in flat
// memory. SEED (default 1) picks the signal: files of a generated corpus
// each take their own, so that no two of them are the same.
//
//   speech16    16 kHz mono 16-bit linear (type 3), version 2, blocks of 256,
//               four running means, the cheapest polynomial predictor per block
//   phone-ulaw  8 kHz two-channel mu-law telephone audio as ranks (type 0),
//               version 2, blocks of 256, the two talkers taking turns
//   sample      16 kHz mono 16-bit, polynomial and LPC blocks (the project's
//               small Shorten sample; SECONDS may be fractional)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ulaw_tables/pcm2ulaw.h"
#include "shorten_encoder.h"
#include "test_support.h"

namespace {

// Band-limits a speech-like signal to the telephone band, roughly: a
// first-order high-pass (DC and rumble) and a gentle low-pass.
void telephoneBand(std::vector<int32_t>& v) {
    double hpIn = 0, hpOut = 0, lp = 0;
    for (auto& x : v) {
        const double in = x;
        hpOut = 0.97 * (hpOut + in - hpIn);
        hpIn = in;
        lp += 0.6 * (hpOut - lp);
        x = static_cast<int32_t>(std::clamp(lp, -32768.0, 32767.0));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: shorten_gen speech16|phone-ulaw|sample SECONDS OUT [SEED]\n");
        return 2;
    }
    const std::string kind = argv[1];
    const double seconds = std::atof(argv[2]);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out) {
        std::perror(argv[3]);
        return 1;
    }

    ts::ShortenParams p;
    p.version = 2;
    p.blockLength = 256;
    p.meanCount = 4;
    unsigned rate = 16000;
    std::string coding = "pcm";
    unsigned sampleBytes = 2;
    if (kind == "speech16") {
        p.type = 3;
    } else if (kind == "phone-ulaw") {
        p.type = 0;
        p.channels = 2;
        rate = 8000;
        coding = "ulaw";
        sampleBytes = 1;
    } else if (kind == "sample") {
        p.type = 3;
        p.maxOrder = 8;
    } else {
        std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
        return 2;
    }
    const size_t frames = static_cast<size_t>(seconds * rate);
    const std::string header = ts::shortenSphere("", p.channels, static_cast<unsigned>(frames), rate, coding, sampleBytes);
    std::fwrite(header.data(), 1, header.size(), out);

    ts::ShortenEncoder enc(p);
    const size_t chunk = static_cast<size_t>(rate) * 10;   // ten seconds of signal at a time
    size_t done = 0;
    // Each channel of each ten seconds takes the next seed.
    uint32_t seed = argc == 5 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 1;
    unsigned blockNo = 0;
    while (done < frames) {
        const size_t n = std::min(chunk, frames - done);
        std::vector<std::vector<int32_t>> ch(p.channels);
        for (unsigned c = 0; c < p.channels; ++c) {
            ch[c] = ts::speechLike(n, rate, seed++, kind == "phone-ulaw" ? 6000 : 8000);
            if (kind == "phone-ulaw") {
                telephoneBand(ch[c]);
                // Turn-taking: each talker is quiet (line noise only) half the time.
                for (size_t i = 0; i < n; ++i)
                    if (((done + i) / (rate * 3) + c) % 2) ch[c][i] /= 40;
                for (auto& x : ch[c]) x = pcm2ulaw(x);
            }
        }
        for (size_t at = 0; at < n;) {
            const size_t len = std::min<size_t>(p.blockLength, n - at);
            if (len != enc.blockLength()) enc.setBlockLength(static_cast<uint32_t>(len));
            for (unsigned c = 0; c < p.channels; ++c) {
                std::vector<int32_t> v(ch[c].begin() + static_cast<std::ptrdiff_t>(at),
                                       ch[c].begin() + static_cast<std::ptrdiff_t>(at + len));
                const bool lpc = kind == "sample" && blockNo % 3 == 2;
                enc.block(v, lpc ? ts::kPredLpc : ts::kPredAuto, 1 + blockNo % 8);
                ++blockNo;
            }
            at += len;
        }
        done += n;
        const std::string bytes = enc.take();
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        enc.forgetWritten();
    }
    enc.end();
    // What is left: the last bytes, completed to a whole word.
    const std::string rest = enc.stream();
    const std::string tail = rest.substr(5);   // the preamble went out with the first bytes taken
    std::fwrite(tail.data(), 1, tail.size(), out);
    if (std::fclose(out) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}

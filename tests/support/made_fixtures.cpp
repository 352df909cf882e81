#include "made_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "md5.h"
#include "shorten_encoder.h"
#include "test_support.h"

namespace ts {

// ---------------------------------------------------------------------------
// Signal: integer arithmetic only, so that every host makes the same bytes.

namespace {

// xorshift32 from a seed (never the state 0, which it would keep).
class Xorshift32 {
public:
    explicit Xorshift32(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {
        if (state_ == 0) state_ = 1;
    }
    uint32_t operator()() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    uint32_t state_;
};

}  // namespace

std::vector<int32_t> madeSignal(std::size_t n, uint32_t seed, int32_t lo, int32_t hi) {
    Xorshift32 rnd(seed);
    // A triangle wave of period `period` at `phase`, in [-32767, 32767].
    auto triangle = [](int64_t phase, int64_t period) {
        const int64_t saw = (phase % period) * 65534 / period - 32767;
        return 2 * (saw < 0 ? -saw : saw) - 32767;
    };
    std::vector<int64_t> raw(n);
    std::size_t i = 0;
    int64_t env = 0;   // 0 .. 32767
    while (i < n) {
        const std::size_t len = 1200 + rnd() % 4800;
        const uint32_t kind = rnd() % 10;   // 0-5 voiced, 6-7 noise, 8-9 pause
        const int64_t target = kind < 6 ? 32767 : kind < 8 ? 9000 : 300;
        const int64_t p1 = 40 + rnd() % 120;
        const int64_t p2 = p1 / 2 + 3 + rnd() % 10;
        for (std::size_t k = 0; k < len && i < n; ++k, ++i) {
            env += (target - env) / 64;
            const int64_t t = static_cast<int64_t>(k);
            int64_t v = 0;
            if (kind < 6)
                v = (2 * triangle(t, p1) + triangle(t, p2)) / 3;
            else if (kind < 8)
                v = (static_cast<int64_t>(rnd() >> 17) - 16384) * 2;
            v = v * env / 32767 + static_cast<int64_t>(rnd() >> 24) - 128;
            raw[i] = std::clamp<int64_t>(v, -32767, 32767);
        }
    }
    std::vector<int32_t> out(n);
    for (std::size_t k = 0; k < n; ++k)
        out[k] = static_cast<int32_t>(lo + (raw[k] + 32767) * (static_cast<int64_t>(hi) - lo) / 65534);
    if (n >= 3) {
        out[n / 3] = lo;
        out[2 * n / 3] = hi;
    }
    return out;
}

namespace {

// ---------------------------------------------------------------------------
// Headers.

// How the space between "end_head" and the end of the 1024-byte header is
// filled: some line feeds and then blanks, or rows of 32 bytes (a line feed
// at every offset divisible by 32, blanks elsewhere).
struct Padding {
    int lineFeeds = 0;
    bool rows = false;
};

std::string headerText(const std::vector<std::string>& fields, Padding pad) {
    std::string h = "NIST_1A\n   1024\n";
    for (const auto& f : fields) h += f + "\n";
    h += "end_head\n";
    if (h.size() > 1024) throw std::logic_error("header fields beyond 1024 bytes");
    if (pad.rows) {
        while (h.size() < 1024) h.push_back(h.size() % 32 == 0 ? '\n' : ' ');
    } else {
        h.append(static_cast<std::size_t>(pad.lineFeeds), '\n');
        h.resize(1024, ' ');
    }
    return h;
}

// The fields of a TIMIT utterance's header, in the corpus's order; the
// files of other projects that carry TIMIT-style headers differ in byte
// order and in a trailing sample_coding.
std::vector<std::string> timitFields(const std::string& utterance, std::size_t count, int32_t lo, int32_t hi,
                                     const std::string& byteFormat = "01", bool coding = false) {
    std::vector<std::string> f = {
        "database_id -s5 TIMIT",
        "database_version -s3 1.0",
        "utterance_id -s" + std::to_string(utterance.size()) + " " + utterance,
        "channel_count -i 1",
        "sample_count -i " + std::to_string(count),
        "sample_rate -i 16000",
        "sample_min -i " + std::to_string(lo),
        "sample_max -i " + std::to_string(hi),
        "sample_n_bytes -i 2",
        "sample_byte_format -s2 " + byteFormat,
        "sample_sig_bits -i 16",
    };
    if (coding) f.push_back("sample_coding -s3 pcm");
    return f;
}

// The fields of a WSJ utterance's header (a Shorten version 1 stream).
std::vector<std::string> wsjFields(const std::string& microphone, const std::string& environment,
                                   const std::string& utteranceNumber, const std::string& prompt,
                                   const std::string& utterance, std::size_t count, int32_t lo, int32_t hi,
                                   unsigned checksum, const std::string& time) {
    // The size counts the whole value, blanks it starts with included.
    auto s = [](const std::string& name, const std::string& value) {
        return name + " -s" + std::to_string(value.size()) + " " + value;
    };
    return {
        s("microphone", "    " + microphone),
        s("recording_site", " SRI"),
        s("database_id", "    wsj1"),
        s("database_version", "1.0"),
        s("recording_environment", environment),
        s("speaker_session_number", "01"),
        s("session_utterance_number", utteranceNumber),
        s("prompt_id", prompt),
        s("utterance_id", utterance),
        s("speaking_mode", "read-common"),
        s("speaker_id", "4m0"),
        "sample_count -i " + std::to_string(count),
        "sample_min -i " + std::to_string(lo),
        "sample_max -i " + std::to_string(hi),
        "sample_checksum -i " + std::to_string(checksum),
        s("recording_date", "24-Jun-1993"),
        s("recording_time", time),
        "channel_count -i 1",
        "sample_rate -i 16000",
        "sample_n_bytes -i 2",
        "sample_byte_format -s2 01",
        "sample_sig_bits -i 16",
        s("sample_coding", "pcm,embedded-shorten-v1.1"),
    };
}

// The header fields the manifest lists, in the header's order, each
// "name=value ".
std::string manifestHeader(const std::vector<std::string>& fields) {
    static const char* listed[] = {"channel_count", "sample_count", "sample_rate", "sample_n_bytes",
                                   "sample_byte_format", "sample_coding"};
    std::string out;
    for (const auto& f : fields) {
        const std::string name = f.substr(0, f.find(' '));
        if (std::find(std::begin(listed), std::end(listed), name) == std::end(listed)) continue;
        std::size_t at = f.find(' ');
        at = f.find_first_not_of(' ', at);   // the type
        at = f.find(' ', at);
        at = f.find_first_not_of(' ', at);   // the value
        out += name + "=" + f.substr(at) + " ";
    }
    return out;
}

std::string md5Hex(const std::string& bytes) {
    sndcat::Md5 md5;
    md5.update(bytes.data(), bytes.size());
    return md5.finishHex();
}

std::string expectedName(const std::string& path) {
    std::string name = path;
    std::replace(name.begin(), name.end(), '/', '_');
    return "expected/" + name + ".data";
}

struct Made {
    std::vector<MadeFile> files;
    std::vector<MadeSphere> spheres;

    void sphere(const std::string& path, const std::vector<std::string>& fields, Padding pad, const std::string& data,
                const std::string& expected, const std::string& kind, const std::string& reader,
                const std::string& decoderResult, const std::string& messages, int64_t breakFrame = -1) {
        MadeSphere s;
        s.path = path;
        s.expectedPath = expectedName(path);
        s.breakFrame = breakFrame;
        s.manifestRow = path + "\t" + kind + "\t" + manifestHeader(fields) + "\t" + reader + "\t" + decoderResult +
                        "\t" + messages + "\t" + s.expectedPath + "\t" + std::to_string(expected.size()) + "\t" +
                        md5Hex(expected);
        files.push_back({path, headerText(fields, pad) + data});
        files.push_back({s.expectedPath, expected});
        spheres.push_back(s);
    }
};

std::vector<int> ints(const std::vector<int32_t>& v) { return std::vector<int>(v.begin(), v.end()); }

// A stored 16-bit mono file: the signal in the header's byte order, and
// `extra` bytes beyond what the header's count covers.
void stored(Made& m, const std::string& path, const std::vector<std::string>& fields, Padding pad,
            const std::vector<int32_t>& signal, bool bigEndian, const std::string& extra = "") {
    const std::string le = le16(ints(signal));
    const std::string data = (bigEndian ? be16(ints(signal)) : le) + extra;
    m.sphere(path, fields, pad, data, le, "stored", extra.empty() ? "ok" : "size-warning", "-", "");
}

// ---------------------------------------------------------------------------
// TIMIT-style transcriptions of our own sentence: the text with the
// utterance's sample span, words and phone-like pieces (two letters each)
// with their sample spans, silence ("h#") before and after.

const std::vector<std::string> kWords = {"every", "sample", "we", "lift", "keeps", "its", "value", "whole"};
const char* kSentence = "Every sample we lift keeps its value whole.";

struct Transcripts {
    std::string txt, phn, wrd;
};

Transcripts transcripts(std::size_t count) {
    Transcripts t;
    t.txt = "0 " + std::to_string(count) + " " + kSentence + "\n";
    const std::size_t lead = count / 10, tail = count - count / 12;
    const std::size_t span = (tail - lead) / kWords.size();
    auto line = [](std::size_t a, std::size_t b, const std::string& label) {
        return std::to_string(a) + " " + std::to_string(b) + " " + label + "\n";
    };
    t.phn = line(0, lead, "h#");
    for (std::size_t w = 0; w < kWords.size(); ++w) {
        const std::size_t a = lead + w * span, b = a + span;
        t.wrd += line(a, b, kWords[w]);
        const std::string& word = kWords[w];
        const std::size_t pieces = (word.size() + 1) / 2;
        for (std::size_t p = 0; p < pieces; ++p)
            t.phn += line(a + p * span / pieces, a + (p + 1) * span / pieces, word.substr(2 * p, 2));
    }
    t.phn += line(lead + kWords.size() * span, count, "h#");
    return t;
}

// ---------------------------------------------------------------------------
// Shorten streams that break down.

enum class Breakdown {
    EndCommand,    // an end command where the signal's blocks go on
    BadCommand,    // a bit shift of 9, blocks of wrapped values, then command 19
};

struct BrokenStream {
    std::string data;       // the stream, then bytes no decoder reaches
    std::string expected;   // what a conversion writes
    int64_t breakFrame = 0;
};

std::vector<int32_t> slice(const std::vector<int32_t>& v, std::size_t at, std::size_t n) {
    return std::vector<int32_t>(v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Version 1, type 5 (16-bit), one channel, blocks of 256, no LPC, no
// running mean: the WSJ streams' header. `goodBlocks` blocks code the
// signal; after them the runaway part that `how` says; the data part is
// then filled up to `dataBytes` with a coding of the rest of the signal,
// which no decoder reads.
BrokenStream brokenStream(const std::vector<int32_t>& signal, std::size_t goodBlocks, Breakdown how,
                          std::size_t dataBytes, uint32_t seed) {
    ShortenParams p;
    p.version = 1;
    p.type = 5;
    p.channels = 1;
    p.blockLength = 256;
    p.maxOrder = 0;
    p.meanCount = 0;
    const std::size_t n = p.blockLength;
    ShortenEncoder enc(p);
    for (std::size_t b = 0; b < goodBlocks; ++b) enc.block(slice(signal, b * n, n));
    BrokenStream out;
    out.breakFrame = static_cast<int64_t>(goodBlocks * n);

    std::size_t at = goodBlocks * n;
    std::vector<int32_t> v(n);
    if (how == Breakdown::EndCommand) {
        // A second-order block whose values run off beyond the 16-bit range,
        // one of small values around 0, then the end command.
        for (std::size_t i = 0; i < n; ++i) v[i] = signal[at + i] + static_cast<int32_t>(255 * i);
        enc.block(v, kPred2);
        at += n;
        for (std::size_t i = 0; i < n; ++i) v[i] = signal[at + i] / 8;
        enc.block(v, kPred0);
        enc.end();
    } else {
        // A second-order block that drifts out of the header's range, a bit
        // shift of 9, forty blocks of a random walk that fills the 32-bit
        // values (one with residual width 33), then command 19.
        for (std::size_t i = 0; i < n; ++i) v[i] = signal[at + i] - static_cast<int32_t>(13 * i);
        enc.block(v, kPred2);
        enc.setBitShift(9);
        Xorshift32 rnd(seed);
        int32_t w = signal[at + n - 1] >> 9;
        const int32_t limit = (1 << 22) - 1;   // working values whose shift by 9 stays in 32 bits
        for (int b = 0; b < 40; ++b) {
            for (std::size_t i = 0; i < n; ++i) {
                w = std::clamp(w + static_cast<int32_t>(rnd() % 8193) - 4096, -limit, limit);
                v[i] = static_cast<int32_t>(static_cast<uint32_t>(w) << 9);
            }
            enc.block(v, kPred1, 0, b == 37 ? 33 : -1);
        }
        enc.bits().uvar(2, 19);
    }
    out.expected = shortenNaturalBytes(p.type, enc.written());
    out.data = enc.stream();

    // The rest of the signal, coded from its own start: bytes behind the
    // point where every decoder stops.
    ShortenEncoder rest(p);
    const std::size_t from = at + n;
    for (std::size_t b = from; b + n <= signal.size(); b += n) rest.block(slice(signal, b, n));
    const std::string tail = rest.stream().substr(5);
    while (out.data.size() < dataBytes) out.data += tail;
    out.data.resize(dataBytes);
    return out;
}

Made makeAll() {
    Made m;

    // TIMIT-style tree: four utterances in TEST/ and TRAIN/, dialect
    // regions and speaker directories, each SA1 with its transcriptions.
    struct Utterance {
        const char* dir;
        const char* id;
        std::size_t count;
        int32_t lo, hi;
    } tree[] = {
        {"TEST/DR1/FAKS0", "aks0_sa1", 63488, -6967, 7710},
        {"TEST/DR7/MTWH0", "twh0_sa1", 48948, -3769, 5488},
        {"TRAIN/DR3/FDFB0", "dfb0_sa1", 41370, -1663, 1815},
        {"TRAIN/DR5/MRVG0", "rvg0_sa1", 43725, -3129, 3382},
    };
    uint32_t seed = 1;
    for (const auto& u : tree) {
        const std::string dir = std::string("made/timit_like/") + u.dir + "/";
        stored(m, dir + "SA1.WAV", timitFields(u.id, u.count, u.lo, u.hi), {4, false},
               madeSignal(u.count, seed++, u.lo, u.hi), false);
        const Transcripts t = transcripts(u.count);
        m.files.push_back({dir + "SA1.PHN", t.phn});
        m.files.push_back({dir + "SA1.TXT", t.txt});
        m.files.push_back({dir + "SA1.WRD", t.wrd});
    }

    // Corpus headers as other projects carry them.
    stored(m, "made/headers/test.WAV", timitFields("cjf0_sa1", 46797, -2191, 2790), {4, false},
           madeSignal(46797, 11, -2191, 2790), false);
    stored(m, "made/headers/timit-sa1.sph", timitFields("abc0_sa1", 36360, -9099, 12577, "10", true), {0, true},
           madeSignal(36360, 12, -9099, 12577), true);
    stored(m, "made/headers/timit-sa2.sph", timitFields("abc0_sa2", 29490, -6926, 7751, "10"), {0, true},
           madeSignal(29490, 13, -6926, 7751), true);
    // A dialogue corpus's header, fields in its own order, and one byte more
    // data than the header's count covers.
    const std::vector<std::string> dialogue = {
        "database_id -s10 VERBMOBIL2",  "database_version -s3 1.0",   "scenario_language -s6 german",
        "scenario_id -s4 main",         "dialog_id -s3 456",          "speaker_id -s3 AMS",
        "recording_site -s3 LMU",       "recording_medium -s5 close", "recmed_spec -s8 neckband",
        "sample_coding -s3 pcm",        "sample_n_bytes -i 2",        "channel_count -i 1",
        "sample_count -i 25473",        "sample_byte_format -s2 01",  "sample_rate -i 16000",
        "scenario_date -s6 980101",     "sample_sig_bits -i 16",      "turn_id -s16 g456acn1_000_AMS",
    };
    stored(m, "made/headers/test.nis", dialogue, {0, false}, madeSignal(25473, 14, -4000, 4000), false,
           std::string(1, '\x5a'));

    // WSJ-style Shorten streams that break down.
    {
        const auto fields = wsjFields("Sennheiser HMD414", "quiet office, door closed (EJ186)", "06",
                                      "87.002.870319-0064.7.3", "4m0c0106", 131038, -549, 1313, 8018, "17:21:06.00");
        const BrokenStream s = brokenStream(madeSignal(131038, 21, -549, 1313), 163, Breakdown::EndCommand,
                                            106056 - 1024, 21);
        m.sphere("made/wsj_like/test.WV1", fields, {24, false}, s.data, s.expected, "shorten", "ok", "0",
                 "Warning: decoded sample count (42240) contradicts header (131038) in FILE",
                 s.breakFrame);
    }
    {
        const auto fields = wsjFields("Audio-Technica AT853a", "quiet office, door closed (room EJ186)", "15",
                                      "88.009.881026-0112.18.2", "4m0c0115", 119214, -2231, 1498, 62404,
                                      "17:27:15.00");
        const BrokenStream s = brokenStream(madeSignal(119214, 22, -2231, 1498), 26, Breakdown::BadCommand,
                                            101932 - 1024, 22);
        m.sphere("made/wsj_like/test.WV2", fields, {24, false}, s.data, s.expected, "shorten", "ok", "1",
                 "sanity check fails trying to decode function 19", s.breakFrame);
    }
    return m;
}

const Made& made() {
    static const Made m = makeAll();
    return m;
}

}  // namespace

std::vector<MadeFile> madeFixtureFiles() { return made().files; }
std::vector<MadeSphere> madeSpheres() { return made().spheres; }

}  // namespace ts

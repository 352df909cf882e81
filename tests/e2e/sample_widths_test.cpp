// Linear PCM of every width and the header forms other writers use, run
// through the binary and read back by other programs: Python's wave module
// for 8-bit data and pad bytes, libsndfile (python3-soundfile) for 24- and
// 32-bit data. The samples they decode must be the ones the SPHERE file holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conversion_cases.h"
#include "engine/ulaw_tables/pcm2ulaw.h"
#include "engine/ulaw_tables/ulaw_tables.h"
#include "test_support.h"

namespace {

using Args = std::vector<std::string>;
using Fields = std::vector<std::string>;

// Signed values of `bits` bits covering the range, its ends included.
std::vector<long long> values(int n, int bits, int seed) {
    // The 1LL keeps the shift in 64 bits, so a width of 32 does not overflow an int. For 8 bits
    // top is 127 and -top - 1 is -128.
    const long long top = (1LL << (bits - 1)) - 1;
    std::vector<long long> v = {0, -1, 1, top, -top - 1};
    // Counting starts after the five fixed values; a smaller n is met by the resize below, which
    // cuts the list.
    for (int i = static_cast<int>(v.size()); i < n; ++i) {
        // The product is unsigned, so it wraps modulo 2^64 by definition. Nothing here is random:
        // a failing sample comes back at the same index in the next run.
        const std::uint64_t h = (static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(seed);
        // The top `bits` bits of h lie in 0 to 2^bits - 1, and taking away top + 1 centres them on
        // zero. For 8 bits, 0 to 255 becomes -128 to 127.
        v.push_back(static_cast<long long>(h >> (64 - bits)) - top - 1);
    }
    v.resize(static_cast<size_t>(n));
    return v;
}

// `v` as samples of `bytes` bytes; byte k of a sample holds significance order[k].
std::string stored(const std::vector<long long>& v, int bytes, const std::string& order) {
    std::string s;
    // The cast to unsigned gives the two's complement pattern, from which single bytes are shifted
    // out. With order "210" the value 0x010203 is stored as 01 02 03, with "012" as 03 02 01. The
    // order needs at least `bytes` digits.
    for (long long x : v)
        for (int k = 0; k < bytes; ++k) s.push_back(static_cast<char>(static_cast<std::uint64_t>(x) >> (8 * (order[static_cast<size_t>(k)] - '0'))));
    return s;
}
std::string little(const std::vector<long long>& v, int bytes) {
    // Takes the first `bytes` digits, "012" for 3 bytes, which puts the least significant byte
    // first as WAV data has it. Widths above 4 have no digits here.
    return stored(v, bytes, std::string("0123").substr(0, static_cast<size_t>(bytes)));
}
std::vector<long long> top16(const std::vector<long long>& v, int bits) {
    std::vector<long long> out;
    // The shift keeps the sign and rounds down, so -1 stays -1 and the 24-bit 0x7FFFFF becomes
    // 32767. Widths below 16 would make the shift count negative.
    for (long long x : v) out.push_back(x >> (bits - 16));
    return out;
}
std::string muLaw(const std::vector<long long>& v16) {
    std::string s;
    // The values must already be on the 16-bit scale, so callers pass 8-bit samples times 256 or
    // the result of top16.
    for (long long x : v16) s.push_back(static_cast<char>(pcm2ulaw(static_cast<int>(x))));
    return s;
}
std::vector<long long> channel(const std::vector<long long>& frames, int channels, int which) {
    std::vector<long long> out;
    // `which` counts from 0 while the -c option counts from 1: the case with "-c 2" expects
    // channel(v, 2, 1).
    for (size_t i = static_cast<size_t>(which); i < frames.size(); i += static_cast<size_t>(channels)) out.push_back(frames[i]);
    return out;
}

Fields header(int channels, int frames, const std::vector<std::string>& more) {
    // sample_count is per channel, so the data that goes with a header of 2 channels and n frames
    // is 2 * n values.
    Fields f = {"channel_count -i " + std::to_string(channels), "sample_count -i " + std::to_string(frames),
                "sample_rate -i 8000"};
    f.insert(f.end(), more.begin(), more.end());
    return f;
}

// The tag is the WAV format tag: 1 for linear PCM, 6 for A-law, 7 for mu-law. The bits are those
// of an output sample, not of the SPHERE input.
struct Expected {
    int tag, channels, bits;
    std::string data;  // the data chunk's bytes
};

// Checks the WAV header against `e` and returns nothing; the data chunk
// must be followed by its pad byte when its length is odd.
void expectWav(const std::string& wav, const Expected& e) {
    // Linear PCM has 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header. The
    // other tags have a fmt chunk longer by 2 and a fact chunk of 12 bytes, which makes 58.
    const size_t len = e.tag == 1 ? 44 : 58;
    // A failed ASSERT leaves only this function, before the fixed offsets are read from too short
    // a file; the caller goes on to its next case.
    ASSERT_GE(wav.size(), len);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(ts::getLE16(wav, 20), e.tag);
    EXPECT_EQ(ts::getLE16(wav, 22), e.channels);
    // Bytes per frame: 2 channels of 24 bits give 6.
    EXPECT_EQ(ts::getLE16(wav, 32), e.channels * e.bits / 8);
    EXPECT_EQ(ts::getLE16(wav, 34), e.bits);
    const size_t pad = e.data.size() & 1;
    EXPECT_EQ(ts::getLE32(wav, len - 4), e.data.size());
    // The RIFF size leaves out its own first 8 bytes but counts the pad byte, which the data
    // chunk's size does not. For 7001 bytes of 8-bit data the two are 44 - 8 + 7001 + 1 = 7038 and
    // 7001.
    EXPECT_EQ(ts::getLE32(wav, 4), len - 8 + e.data.size() + pad);
    ASSERT_EQ(wav.size(), len + e.data.size() + pad);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both strings of binary data.
    EXPECT_TRUE(wav.substr(len, e.data.size()) == e.data) << "data chunk differs";
    if (pad) {
        EXPECT_EQ(wav.back(), '\0');
    }
}

std::string python() { return ts::haveTool("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool haveSoundfile() {
    // A missing module ends the interpreter with a nonzero status. numpy is imported too because
    // soundfile returns its samples as numpy arrays.
    return ts::runProgram({python(), "-c", "import soundfile, numpy"}, ".").status == 0;
}

struct Case {
    const char* what;
    Fields fields;
    std::string data;
    Args opts;
    Expected expected;
    // The file the conversion leaves. Cases with -c override it, since channel 1 goes to x.wa1 and
    // channel 2 to x.wa2.
    const char* output = "x.wav";
};

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectWav(ts::convertCase({c.fields, c.data, c.opts, c.output}).output, c.expected);
    }
}

TEST(SampleWidths, LinearPcmOfEveryWidth) {
    const int n = 7001;  // odd, and 3-byte frames do not divide the blocks
    const auto v8 = values(n, 8, 1), v24 = values(2 * n, 24, 2), v32 = values(2 * n, 32, 3);
    std::string unsigned8;
    // WAV stores 8-bit samples with an offset: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
    for (long long x : v8) unsigned8.push_back(static_cast<char>(x + 128));
    std::vector<long long> scaled8;
    // 127 becomes 32512 and -128 becomes -32768. The -p case expects these values themselves, the
    // -u case their mu-law codes.
    for (long long x : v8) scaled8.push_back(x * 256);
    // The coding line matters: one-byte data without it is taken as mu-law, as
    // HeadersOfOtherWriters checks.
    const Fields pcm8 = header(1, n, {"sample_n_bytes -i 1", "sample_coding -s3 pcm"});
    // Builds a two-channel header; the number after -s is the length of the order string, as in
    // "-s3 210".
    auto wide = [&](int bytes, const std::string& order, bool coding) {
        Fields more = {"sample_n_bytes -i " + std::to_string(bytes),
                       "sample_byte_format -s" + std::to_string(order.size()) + " " + order};
        if (coding) more.push_back("sample_coding -s3 pcm");
        return header(2, n, more);
    };
    // Input and expectation of a case come from the same numbers, so only the byte order, width or
    // coding differs between them. One 24-bit channel is 21003 bytes, an odd length that needs the
    // pad byte.
    runCases({
        {"8-bit pcm: WAV's unsigned samples", pcm8, little(v8, 1), {}, {1, 1, 8, unsigned8}},
        {"8-bit pcm with -p: scaled by 256", pcm8, little(v8, 1), {"-p"}, {1, 1, 16, little(scaled8, 2)}},
        {"8-bit pcm with -u", pcm8, little(v8, 1), {"-u"}, {7, 1, 8, muLaw(scaled8)}},
        {"24-bit 210", wide(3, "210", true), stored(v24, 3, "210"), {}, {1, 2, 24, little(v24, 3)}},
        {"24-bit 012", wide(3, "012", true), stored(v24, 3, "012"), {}, {1, 2, 24, little(v24, 3)}},
        {"24-bit 210 without a coding line", wide(3, "210", false), stored(v24, 3, "210"), {},
         {1, 2, 24, little(v24, 3)}},
        {"24-bit, second channel", wide(3, "210", true), stored(v24, 3, "210"), {"-c", "2"},
         {1, 1, 24, little(channel(v24, 2, 1), 3)}, "x.wa2"},
        {"24-bit with -p: top 16 bits", wide(3, "210", true), stored(v24, 3, "210"), {"-p"},
         {1, 2, 16, little(top16(v24, 24), 2)}},
        {"24-bit with -u", wide(3, "012", true), stored(v24, 3, "012"), {"-u", "-c", "1"},
         {7, 1, 8, muLaw(channel(top16(v24, 24), 2, 0))}, "x.wa1"},
        {"32-bit 3210", wide(4, "3210", true), stored(v32, 4, "3210"), {}, {1, 2, 32, little(v32, 4)}},
        {"32-bit 0123", wide(4, "0123", true), stored(v32, 4, "0123"), {}, {1, 2, 32, little(v32, 4)}},
        {"32-bit 1032", wide(4, "1032", false), stored(v32, 4, "1032"), {}, {1, 2, 32, little(v32, 4)}},
        {"32-bit with -p", wide(4, "3210", true), stored(v32, 4, "3210"), {"-p"},
         {1, 2, 16, little(top16(v32, 32), 2)}},
    });
}

TEST(SampleWidths, HeadersOfOtherWriters) {
    const int n = 3001;
    const auto v16 = values(n, 16, 4);
    std::string codes;
    // 37 is odd, so the products modulo 256 run through all 256 byte values before repeating, and
    // every A-law and mu-law code occurs.
    for (int i = 0; i < n; ++i) codes.push_back(static_cast<char>(i * 37));
    std::string crlf = "NIST_1A\r\n   1024\r\nchannel_count -i 1\r\nsample_count -i 3001\r\nsample_rate -i 8000\r\n"
                       "sample_n_bytes -i 2\r\nsample_byte_format -s2 10\r\nsample_coding -s3 pcm\r\nend_head\r\n";
    // The header's second line declares 1024 bytes, so the samples must start exactly there.
    crlf.append(1024 - crlf.size(), ' ');
    std::vector<long long> alawLinear;
    // The loop variable is unsigned char because a plain char may be negative for codes from 128
    // up, which would index before the table.
    for (unsigned char c : codes) alawLinear.push_back(alaw2pcm[c]);
    runCases({
        {"numbers with a string type", header(1, n, {"sample_n_bytes -s1 2", "sample_byte_format -s2 10"}),
         stored(v16, 2, "10"), {}, {1, 1, 16, little(v16, 2)}},
        {"all numbers with string types",
         {"channel_count -s1 1", "sample_count -s4 3001", "sample_rate -s4 8000", "sample_n_bytes -s1 2",
          "sample_byte_format -s2 01"},
         little(v16, 2), {}, {1, 1, 16, little(v16, 2)}},
        {"alaw, sample_n_bytes 2: 1-byte A-law", header(1, n, {"sample_n_bytes -i 2", "sample_coding -s4 alaw"}),
         codes, {}, {6, 1, 8, codes}},
        {"alaw, sample_n_bytes 2, to 16 bits", header(1, n, {"sample_n_bytes -i 2", "sample_coding -s4 alaw"}),
         codes, {"-p"}, {1, 1, 16, little(alawLinear, 2)}},
        {"1 byte, no coding line: mu-law", header(1, n, {"sample_n_bytes -i 1"}), codes, {}, {7, 1, 8, codes}},
        {"1 byte, unknown coding: mu-law", header(1, n, {"sample_n_bytes -i 1", "sample_coding -s6 linear"}), codes,
         {}, {7, 1, 8, codes}},
    });
    // A header whose lines end in CR LF.
    ts::TempDir dir;
    // This header is finished text, while a Case holds a list of fields, so the file is written
    // and converted here without runCases.
    ts::writeFile(dir / "x.sph", crlf + stored(v16, 2, "10"));
    const auto r = ts::runSndlift({"x.sph"}, dir.path());
    EXPECT_EQ(r.out, "");
    expectWav(ts::readFile(dir / "x.wav"), {1, 1, 16, little(v16, 2)});
}

TEST(SampleWidths, PeersReadWhatWeWrite) {
    // wave reads 8-bit and odd-length files; libsndfile 24- and 32-bit ones.
    // Each prints the samples it decodes as integers, one per line.
    const int n = 2001;
    // The 2001 one-byte samples give a.wav an odd data length, so wave also meets a pad byte.
    const auto v8 = values(n, 8, 5), v24 = values(2 * n, 24, 6), v32 = values(2 * n, 32, 7);
    ts::TempDir dir;
    ts::writeFile(dir / "a.sph", ts::sphereFile(header(1, n, {"sample_n_bytes -i 1", "sample_coding -s3 pcm"}),
                                                little(v8, 1)));
    ts::writeFile(dir / "b.sph", ts::sphereFile(header(2, n, {"sample_n_bytes -i 3", "sample_byte_format -s3 210",
                                                              "sample_coding -s3 pcm"}),
                                                stored(v24, 3, "210")));
    ts::writeFile(dir / "c.sph", ts::sphereFile(header(2, n, {"sample_n_bytes -i 4", "sample_byte_format -s4 3210"}),
                                                stored(v32, 4, "3210")));
    ASSERT_EQ(ts::runSndlift({"a.sph", "b.sph", "c.sph"}, dir.path()).out, "");

    // Same form as Python's print of one integer per line, so the outputs compare as text.
    auto lines = [](const std::vector<long long>& v) {
        std::string s;
        for (long long x : v) s += std::to_string(x) + "\n";
        return s;
    };
    REQUIRE_TOOL("python3");
    // readframes returns the stored unsigned bytes, and b - 128 undoes the offset. A failed assert
    // in the script shows as a nonzero status.
    const auto w = ts::runProgram({python(), "-c",
                                   "import sys, wave\n"
                                   "w = wave.open('a.wav', 'rb')\n"
                                   "assert (w.getnchannels(), w.getsampwidth()) == (1, 1)\n"
                                   "for b in w.readframes(w.getnframes()): print(b - 128)\n"},
                                  dir.path());
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_TRUE(w.out == lines(v8)) << "wave decodes other 8-bit samples";

    // Under CI a missing module is a failure, since a skip there would hide that the wide formats
    // went unchecked. The wave check has already run by now.
    if (!haveSoundfile()) {
        if (ts::inCI()) FAIL() << "python3-soundfile is required under CI";
        GTEST_SKIP() << "python3-soundfile not installed";
    }
    // With dtype int32 libsndfile puts narrower samples in the upper bits, so a 24-bit 1 is read
    // as 256 and must be shifted right by 32 - 24 = 8. For 32 bits the shift is 0.
    for (const auto& [file, v, bits] : {std::tuple{"b.wav", v24, 24}, std::tuple{"c.wav", v32, 32}}) {
        SCOPED_TRACE(file);
        const auto sf = ts::runProgram({python(), "-c",
                                        "import sys, soundfile\n"
                                        "d, rate = soundfile.read(sys.argv[1], dtype='int32')\n"
                                        "assert rate == 8000 and d.shape[1] == 2\n"
                                        "for x in d.reshape(-1): print(int(x) >> int(sys.argv[2]))\n",
                                        file, std::to_string(32 - bits)},
                                       dir.path());
        EXPECT_EQ(sf.status, 0) << sf.err;
        EXPECT_TRUE(sf.out == lines(v)) << "libsndfile decodes other samples";
    }
}

}  // namespace

// Linear samples as other readers take them, in the sndlift command and in
// sndlift-cat: an 8-bit linear Shorten stream in a file of 1-byte pcm
// samples is written as the same samples stored are (8-bit WAV data, one
// byte a sample raw), and 24- and 32-bit samples marked "10" are most
// significant byte first, as ffmpeg, sox and libsndfile read them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cat_support.h"
#include "shorten_encoder.h"
#include "test_support.h"

namespace {

using Args = std::vector<std::string>;

std::string onlyOutput(const ts::TempDir& dir, const std::string& name) {
    for (const auto& f : ts::listTree(dir.path()))
        if (f != name) return ts::readFile(dir / f);
    return {};
}

// What `sndlift OPTIONS name` writes for the SPHERE file `bytes`.
std::string sndliftOutput(const std::string& bytes, const Args& options) {
    ts::TempDir dir;
    ts::writeFile(dir / "in.sph", bytes);
    Args args = options;
    args.push_back("in.sph");
    const auto r = ts::runSndlift(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    return onlyOutput(dir, "in.sph");
}

// What `sndlift-cat OPTIONS in.sph` writes on standard output.
std::string catOutput(const std::string& bytes, const Args& options) {
    ts::TempDir dir;
    ts::writeFile(dir / "in.sph", bytes);
    std::string command = cat::catCmd();
    for (const auto& o : options) {
        command += ' ';
        command += cat::quote(o);
    }
    command += " in.sph";
    const auto r = cat::sh(command, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// The samples a peer decodes from `file` (in `dir`), as 32-bit values
// least significant byte first; empty when it fails.
std::string peerDecode(const std::string& peer, const std::string& dir, const std::string& file) {
    std::string command;
    if (peer == "ffmpeg")
        command = "ffmpeg -nostdin -v error -i " + file + " -f s32le -acodec pcm_s32le -";
    else if (peer == "sox")
        command = "sox " + file + " -t s32 -L -";
    else
        command = "/usr/bin/python3 -c 'import sys, soundfile; d, _ = soundfile.read(sys.argv[1], dtype=\"int32\"); "
                  "sys.stdout.buffer.write(d.astype(\"<i4\").tobytes())' " + file;
    const auto r = cat::sh(command, dir);
    EXPECT_EQ(r.status, 0) << peer << " on " << file << ": " << r.err;
    return r.status == 0 ? r.out : std::string();
}

const char* const kPeers[] = {"ffmpeg", "sox", "soundfile"};

void requirePeers() {
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("python3");
}

// --- 8-bit linear Shorten data ----------------------------------------------

// Every signed 8-bit value, the ends and both sides of zero first.
std::vector<int32_t> eightBitValues(int n, int seed) {
    std::vector<int32_t> v = {0, 1, 127, -128, -1, -2};
    for (int i = static_cast<int>(v.size()); i < n; ++i) v.push_back(((i * 37 + seed * 11) & 0xFF) - 128);
    return v;
}

// One file of 1-byte pcm samples, stored and as a Shorten stream of `type`
// (1: signed, 2: unsigned with offset 128) holding the same samples.
struct Twins {
    std::string stored, shorten;
};

Twins eightBitTwins(unsigned type, unsigned channels, int frames) {
    std::vector<std::vector<int32_t>> values;
    for (unsigned c = 0; c < channels; ++c) values.push_back(eightBitValues(frames, static_cast<int>(c)));
    std::string data;
    for (int i = 0; i < frames; ++i)
        for (const auto& ch : values) data.push_back(static_cast<char>(ch[static_cast<size_t>(i)]));
    if (type == 2)
        for (auto& ch : values)
            for (auto& x : ch) x += 128;
    ts::ShortenParams p;
    p.type = type;
    p.channels = channels;
    p.blockLength = 64;
    const std::string stream = ts::shortenEncode(p, values);
    Twins t;
    t.stored = ts::sphereFile({"channel_count -i " + std::to_string(channels),
                               "sample_count -i " + std::to_string(frames), "sample_rate -i 8000",
                               "sample_n_bytes -i 1", "sample_coding -s3 pcm"},
                              data);
    t.shorten = ts::shortenSphere(stream, channels, static_cast<unsigned>(frames), 8000, "pcm", 1);
    return t;
}

TEST(EightBitShorten, IsWrittenAsTheSameSamplesStored) {
    const int frames = 300;
    for (unsigned type : {1u, 2u}) {
        for (unsigned channels : {1u, 2u}) {
            SCOPED_TRACE("type " + std::to_string(type) + ", " + std::to_string(channels) + " channels");
            const Twins t = eightBitTwins(type, channels, frames);
            // The stored file's WAV: 8-bit PCM, the samples offset by 128.
            const std::string wav = sndliftOutput(t.stored, {});
            ASSERT_GE(wav.size(), 44u);
            EXPECT_EQ(ts::getLE16(wav, 20), 1);
            EXPECT_EQ(ts::getLE16(wav, 34), 8);
            EXPECT_EQ(static_cast<unsigned char>(wav[44]), 0x80u);
            EXPECT_EQ(static_cast<unsigned char>(wav[44 + channels]), 0x81u);
            for (const Args& options : {Args{}, Args{"-f", "raw"}, Args{"-p"}, Args{"-u"}, Args{"-c", "2"},
                                        Args{"-f", "raw", "-c", "1"}}) {
                SCOPED_TRACE("sndlift " + (options.empty() ? std::string("without options") : options[0] + " " +
                                                                                              options.back()));
                EXPECT_TRUE(sndliftOutput(t.shorten, options) == sndliftOutput(t.stored, options));
            }
            for (const Args& options : {Args{}, Args{"-f", "raw"}, Args{"-p"}, Args{"-u"}, Args{"-c", "1"},
                                        Args{"-f", "raw", "-t", "0.01:0.02"}}) {
                SCOPED_TRACE("sndlift-cat " + (options.empty() ? std::string("without options") : options[0] + " " +
                                                                                                  options.back()));
                EXPECT_TRUE(catOutput(t.shorten, options) == catOutput(t.stored, options));
            }
            EXPECT_TRUE(catOutput(t.shorten, {}) == wav);
            EXPECT_EQ(catOutput(t.shorten, {"-f", "raw"}).size(), static_cast<size_t>(frames) * channels);
        }
    }
}

// A 16-bit or mu-law stream cannot be written as 1-byte linear samples: it
// is refused with one line (and converts with -p).
TEST(EightBitShorten, WiderStreamsAreRefusedInTheFilesOwnCoding) {
    for (unsigned type : {0u, 3u, 7u}) {
        SCOPED_TRACE("type " + std::to_string(type));
        ts::ShortenParams p;
        p.type = type;
        const std::vector<int32_t> values(100, type == 0 ? 255 : 8);
        const std::string file = ts::shortenSphere(ts::shortenEncode(p, {values}), 1, 100, 8000, "pcm", 1);
        ts::TempDir dir;
        ts::writeFile(dir / "in.sph", file);
        const auto r = ts::runSndlift({"in.sph"}, dir.path());
        EXPECT_EQ(r.out, "Unable to convert Shorten sample type " + std::to_string(type) + " to 8-bit linear\n");
        const auto c = cat::sh(cat::catCmd() + " -f raw in.sph", dir.path());
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.err, "sndlift-cat: in.sph: Unable to convert Shorten sample type " + std::to_string(type) +
                             " to 8-bit linear\n");
        const auto pcm = cat::sh(cat::catCmd() + " -f raw -p in.sph", dir.path());
        EXPECT_EQ(pcm.status, 0) << pcm.err;
        EXPECT_EQ(pcm.out.size(), 200u);
    }
}

TEST(EightBitShorten, PeersDecodeItAsTheStoredFile) {
    requirePeers();
    const Twins t = eightBitTwins(1, 2, 300);
    ts::TempDir dir;
    ts::writeFile(dir / "stored.sph", t.stored);
    ts::writeFile(dir / "shorten.sph", t.shorten);
    ASSERT_EQ(ts::runSndlift({"shorten.sph"}, dir.path()).status, 0);
    ts::writeFile(dir / "cat.wav", catOutput(t.shorten, {}));
    for (const char* peer : kPeers) {
        SCOPED_TRACE(peer);
        const std::string stored = peerDecode(peer, dir.path(), "stored.sph");
        EXPECT_EQ(stored.size(), 300u * 2 * 4);
        EXPECT_TRUE(peerDecode(peer, dir.path(), "shorten.wav") == stored);
        EXPECT_TRUE(peerDecode(peer, dir.path(), "cat.wav") == stored);
    }
}

// --- Byte orders of 24- and 32-bit samples --------------------------------------

std::vector<int64_t> wideValues(int bytes, int n) {
    const int64_t top = (int64_t{1} << (8 * bytes - 1)) - 1;
    std::vector<int64_t> v = {0, 1, -1, top, -top - 1, 0x123456, -0x123456};
    for (int i = static_cast<int>(v.size()); i < n; ++i)
        v.push_back(static_cast<int64_t>((static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull) >> (64 - 8 * bytes)) - top - 1);
    return v;
}

// `v` as `bytes`-byte samples whose byte k holds bits 8 * significance[k] and up.
std::string storedAs(const std::vector<int64_t>& v, int bytes, const std::vector<int>& significance) {
    std::string s;
    for (int64_t x : v)
        for (int k = 0; k < bytes; ++k)
            s.push_back(static_cast<char>(static_cast<uint64_t>(x) >> (8 * significance[static_cast<size_t>(k)])));
    return s;
}

std::vector<int> leastFirst(int bytes) {
    std::vector<int> s;
    for (int k = 0; k < bytes; ++k) s.push_back(k);
    return s;
}

struct OrderCase {
    int bytes;
    const char* field;               // the sample_byte_format line's type and value
    std::vector<int> significance;   // of the bytes in file order
};

const OrderCase kOrders[] = {
    {3, "-s2 10", {2, 1, 0}},    {3, "-s3 10", {2, 1, 0}},    {3, "-s2 01", {0, 1, 2}},
    {3, "-s3 210", {2, 1, 0}},   {3, "-s3 012", {0, 1, 2}},   {3, "-s3 102", {1, 0, 2}},
    {3, "-s2 ab", {0, 1, 2}},    {4, "-s2 10", {3, 2, 1, 0}}, {4, "-s4 10", {3, 2, 1, 0}},
    {4, "-s2 01", {0, 1, 2, 3}},
    {4, "-s4 3210", {3, 2, 1, 0}}, {4, "-s4 0123", {0, 1, 2, 3}}, {4, "-s4 1032", {1, 0, 3, 2}},
    {4, "-s4 4321", {0, 1, 2, 3}},  // names no order of bytes 0 to 3
};

std::string wideFile(const OrderCase& c, const std::vector<int64_t>& values) {
    return ts::sphereFile({"channel_count -i 1", "sample_rate -i 8000",
                           "sample_n_bytes -i " + std::to_string(c.bytes), "sample_coding -s3 pcm",
                           std::string("sample_byte_format ") + c.field,
                           "sample_count -i " + std::to_string(values.size())},
                          storedAs(values, c.bytes, c.significance));
}

TEST(WideByteOrders, TwoCharactersNameTheDirection) {
    const auto values = wideValues(4, 64);
    for (const auto& c : kOrders) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " + c.field);
        std::vector<int64_t> v;
        for (int64_t x : values) v.push_back(x >> (32 - 8 * c.bytes));
        const std::string file = wideFile(c, v);
        const std::string expected = storedAs(v, c.bytes, leastFirst(c.bytes));
        const std::string wav = sndliftOutput(file, {});
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(ts::getLE16(wav, 34), 8 * c.bytes);
        EXPECT_TRUE(wav.substr(44) == expected);
        EXPECT_TRUE(catOutput(file, {}) == wav);
        EXPECT_TRUE(catOutput(file, {"-f", "raw"}) == expected);  // a little-endian host
        // -p: the top 16 bits.
        std::vector<int64_t> top;
        for (int64_t x : v) top.push_back(x >> (8 * c.bytes - 16));
        EXPECT_TRUE(sndliftOutput(file, {"-p"}).substr(44) == storedAs(top, 2, {0, 1}));
        EXPECT_TRUE(catOutput(file, {"-p", "-f", "raw"}) == storedAs(top, 2, {0, 1}));
    }
}

TEST(WideByteOrders, PeersReadTheSameSamples) {
    requirePeers();
    const auto values = wideValues(4, 64);
    // The two-character forms: the ones these peers read (none of them takes
    // an order that names every byte).
    for (const auto& c : kOrders) {
        const std::string order = std::string(c.field).substr(4);
        if (order != "10" && order != "01") continue;
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " + c.field);
        std::vector<int64_t> v;
        for (int64_t x : values) v.push_back(x >> (32 - 8 * c.bytes));
        ts::TempDir dir;
        ts::writeFile(dir / "in.sph", wideFile(c, v));
        ASSERT_EQ(ts::runSndlift({"in.sph"}, dir.path()).status, 0);
        std::vector<int64_t> justified;
        for (int64_t x : v) justified.push_back(x * (int64_t{1} << (32 - 8 * c.bytes)));
        const std::string expected = storedAs(justified, 4, {0, 1, 2, 3});
        for (const char* peer : kPeers) {
            SCOPED_TRACE(peer);
            EXPECT_TRUE(peerDecode(peer, dir.path(), "in.wav") == expected);
            // libsndfile takes the byte order only in the form it writes
            // ("-s3 10", "-s4 10": the field's length is the sample's).
            if (std::string(peer) == "soundfile" && std::string(c.field).substr(0, 3) == "-s2") continue;
            EXPECT_TRUE(peerDecode(peer, dir.path(), "in.sph") == expected);
        }
    }
}

}  // namespace

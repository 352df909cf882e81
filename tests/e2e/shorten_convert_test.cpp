// Shorten-compressed SPHERE files through the built program: the test
// fixtures, round trips through the test encoder, agreement with ffmpeg's
// decoder, options, and streams that must fail without ending the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ulaw_tables/pcm2ulaw.h"
#include "engine/ulaw_tables/ulaw_tables.h"
#include "shorten_encoder.h"
#include "test_support.h"

namespace {

std::string cat(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += p;
    return out;
}

// The data of a WAV file (after its 44-byte or 58-byte header), checking
// that the header's sizes describe the file as written.
std::string wavData(const std::string& wav) {
    EXPECT_GE(wav.size(), 44u);
    if (wav.size() < 44) return "";
    const size_t at = wav.compare(36, 4, "data") == 0 ? 36 : 50;
    EXPECT_EQ(wav.compare(at, 4, "data"), 0);
    // An odd-length data chunk is followed by its pad byte.
    EXPECT_EQ(ts::getLE32(wav, 4), wav.size() - 8);
    const size_t data = ts::getLE32(wav, at + 4);
    EXPECT_EQ(at + 8 + data + (data & 1), wav.size());
    return wav.substr(at + 8, data);
}

struct ManifestRow {
    std::map<std::string, std::string> f;
    std::map<std::string, std::string> header;
};

std::vector<ManifestRow> shortenFixtures() {
    std::ifstream in(ts::fixturesDir() + "/MANIFEST.tsv");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    std::stringstream hs(line);
    for (std::string n; std::getline(hs, n, '\t');) names.push_back(n);
    std::vector<ManifestRow> rows;
    std::map<std::string, bool> seen;
    while (std::getline(in, line)) {
        ManifestRow r;
        size_t start = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            const size_t tab = line.find('\t', start);
            r.f[names[i]] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            start = tab == std::string::npos ? line.size() : tab + 1;
        }
        if (r.f["kind"] != "shorten" || seen[r.f["file"]]) continue;
        seen[r.f["file"]] = true;
        std::stringstream ss(r.f["header"]);
        for (std::string kv; ss >> kv;) {
            const size_t eq = kv.find('=');
            r.header[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        rows.push_back(r);
    }
    return rows;
}

// The manifest's lines for a stream, FILE standing for the path converted.
std::string printedLines(const std::string& manifestMessages, const std::string& path) {
    std::string out;
    std::stringstream ss(manifestMessages);
    for (std::string m; std::getline(ss, m, '|');) {
        if (m.size() >= 4 && m.compare(m.size() - 4, 4, "FILE") == 0) m.replace(m.size() - 4, 4, path);
        out += m + "\n";
    }
    return out;
}

std::string onlyFile(const ts::TempDir& dir) {
    const auto files = ts::listTree(dir.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? "" : ts::readFile(dir / files[0]);
}

TEST(ShortenFixtures, EveryStreamDecodesToItsExpectedData) {
    const auto rows = shortenFixtures();
    ASSERT_GE(rows.size(), 20u);
    for (const auto& r : rows) {
        const std::string file = r.f.at("file");
        SCOPED_TRACE(file);
        ts::TempDir out;
        const auto run = ts::runSndlift({ts::fixturesDir() + "/" + file}, out.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, printedLines(r.f.at("decoder_messages"), ts::fixturesDir() + "/" + file));
        const std::string expected = ts::readFile(ts::fixturesDir() + "/" + r.f.at("expected_data"));
        EXPECT_TRUE(wavData(onlyFile(out)) == expected);
    }
}

// A stored SPHERE file with the samples that a Shorten fixture decodes to
// converts exactly like the fixture, with every option.
TEST(ShortenFixtures, ConvertLikeTheSameSamplesStored) {
    const std::vector<std::vector<std::string>> optionSets = {
        {}, {"-p"}, {"-u"}, {"-c", "1"}, {"-c", "2"}, {"-f", "raw"}, {"-c", "2", "-u"}, {"-c", "1", "-p"}, {"-p", "-f", "raw"},
    };
    int compared = 0;
    for (const auto& r : shortenFixtures()) {
        const std::string file = r.f.at("file");
        // Skip bytes and a missing end command have no stored counterpart;
        // 8-bit linear data has its own expansion (tested below).
        if (file.find("synthetic/") != 0 || file.find("skip") != std::string::npos ||
            file.find("noend") != std::string::npos || file.find("8-v2") != std::string::npos)
            continue;
        SCOPED_TRACE(file);
        const auto& h = r.header;
        const std::string coding = h.at("sample_coding").substr(0, h.at("sample_coding").find(','));
        const std::string stored = ts::sphereFile(
            {"channel_count -i " + h.at("channel_count"), "sample_count -i " + h.at("sample_count"),
             "sample_rate -i " + h.at("sample_rate"), "sample_n_bytes -i " + h.at("sample_n_bytes"),
             "sample_byte_format -s" + std::to_string(h.at("sample_byte_format").size()) + " " + h.at("sample_byte_format"),
             "sample_coding -s" + std::to_string(coding.size()) + " " + coding},
            ts::readFile(ts::fixturesDir() + "/" + r.f.at("expected_data")));
        ts::TempDir in;
        ts::writeFile(in / "x.sph", stored);
        for (const auto& opts : optionSets) {
            std::string label;
            for (const auto& o : opts) label += o + " ";
            SCOPED_TRACE(label);
            ts::TempDir a, b;
            std::vector<std::string> argsA = opts, argsB = opts;
            argsA.push_back(ts::fixturesDir() + "/" + file);
            argsB.push_back(in / "x.sph");
            const auto runA = ts::runSndlift(argsA, a.path());
            const auto runB = ts::runSndlift(argsB, b.path());
            EXPECT_EQ(runA.status, 0);
            EXPECT_EQ(runA.out, runB.out);
            EXPECT_TRUE(onlyFile(a) == onlyFile(b));
            ++compared;
        }
    }
    EXPECT_GE(compared, 100);
}

TEST(ShortenFixtures, EightBitLinearExpandsByScaling) {
    struct Case {
        const char* file;
        int offset;
    } cases[] = {{"synthetic/s8-v2-mono.sph", 0}, {"synthetic/u8-v2-mono.sph", 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string data = ts::readFile(ts::fixturesDir() + "/expected/synthetic_" +
                                              std::string(c.file).substr(10) + ".data");
        std::vector<int> scaled;
        for (unsigned char b : data) scaled.push_back(c.offset ? (b - 128) * 256 : static_cast<signed char>(b) * 256);
        ts::TempDir out;
        const auto run = ts::runSndlift({"-p", ts::fixturesDir() + "/" + c.file}, out.path());
        EXPECT_EQ(run.status, 0);
        const std::string wav = onlyFile(out);
        EXPECT_EQ(ts::getLE16(wav, 34), 16);   // bits per sample
        EXPECT_TRUE(wavData(wav) == ts::le16(scaled));
    }
}

// The project's own Shorten sample (made with the test encoder): half a
// second of 16 kHz speech-like audio, polynomial and LPC blocks.
TEST(ShortenSample, ConvertsCleanly) {
    const std::string sample = ts::samplesDir() + "/shorten16.sph";
    ts::TempDir out;
    const auto run = ts::runSndlift({"-v", sample}, out.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "converting " + sample + " to shorten16.wav ... done\n");
    EXPECT_EQ(wavData(ts::readFile(out / "shorten16.wav")).size(), 16000u);
}

TEST(ShortenSample, AgreesWithFfmpeg) {
    REQUIRE_TOOL("ffmpeg");
    const std::string sample = ts::samplesDir() + "/shorten16.sph";
    ts::TempDir out;
    ASSERT_EQ(ts::runSndlift({sample}, out.path()).status, 0);
    const std::string data = wavData(ts::readFile(out / "shorten16.wav"));
    const auto ff = ts::runProgram({"/bin/sh", "-c", "ffmpeg -v error -i '" + sample + "' -f s16le - 2>/dev/null"}, out.path());
    EXPECT_EQ(data.size(), 16000u);
    EXPECT_TRUE(ff.out == data);
}

// ---------------------------------------------------------------------------
// Round trips through the test encoder.

struct Config {
    const char* name;
    unsigned type;
    int version;
    unsigned channels;
    unsigned blockLength;
    unsigned maxOrder;
    unsigned means;
    std::vector<unsigned> shifts;         // bit shift per group, cycled (empty: never set)
    std::vector<unsigned> blockLengths;   // block length per group, cycled (empty: unchanged)
    std::vector<int> preds;               // predictor per block, cycled
    std::vector<uint32_t> skip = {};
};

bool isRankType(unsigned t) { return t == 0 || t == 8; }

// The values a channel carries for a type, with the low bits a shift drops cleared.
int32_t valueFor(unsigned type, int32_t speech, unsigned shift, unsigned channel) {
    const int32_t s = channel % 2 ? -speech / 2 : speech;
    auto clear = [&](int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & ~((1u << shift) - 1)); };
    switch (type) {
        case 0:
        case 8: return pcm2ulaw(s);
        case 1: return clear(s >> 8);
        case 2: return clear((s >> 8) + 128);
        case 4:
        case 6: return clear(s + 32768);
        case 7: return clear(s >> 3);
        default: return clear(s);
    }
}

struct Encoded {
    std::string sphere;
    std::string expected;   // what a conversion without options writes
    unsigned frames;
};

Encoded encodeConfig(const Config& c, unsigned groups, uint32_t seed) {
    ts::ShortenParams p;
    p.type = c.type;
    p.version = c.version;
    p.channels = c.channels;
    p.blockLength = c.blockLength;
    p.maxOrder = c.maxOrder;
    p.meanCount = c.means;
    p.skip = c.skip;
    ts::ShortenEncoder e(p);
    const auto speech = ts::speechLike(static_cast<size_t>(groups) * c.blockLength + 16, 16000, seed);
    size_t at = 0;
    unsigned blockNo = 0;
    for (unsigned g = 0; g < groups; ++g) {
        if (!c.shifts.empty()) {
            const unsigned s = c.shifts[g % c.shifts.size()];
            if (static_cast<int>(s) != e.bitShift()) e.setBitShift(s);
        }
        if (!c.blockLengths.empty()) {
            const unsigned n = c.blockLengths[g % c.blockLengths.size()];
            if (n != e.blockLength()) e.setBlockLength(n);
        }
        const unsigned n = e.blockLength();
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            const int pred = c.preds[blockNo++ % c.preds.size()];
            std::vector<int32_t> v(n);
            for (unsigned i = 0; i < n; ++i)
                v[i] = pred == ts::kPredSilence ? (isRankType(c.type) ? 255 : 0)
                                                : valueFor(c.type, speech[at + i], static_cast<unsigned>(e.bitShift()), ch);
            e.block(v, pred, pred == ts::kPredLpc ? std::min(c.maxOrder, 1 + blockNo % 8) : 0);
        }
        at += n;
    }
    e.end();
    Encoded out;
    out.frames = static_cast<unsigned>(e.written()[0].size());
    const bool ulaw = c.type == 0 || c.type == 7 || c.type == 8;
    const bool eightBit = c.type == 1 || c.type == 2;
    out.sphere = ts::shortenSphere(e.stream(), c.channels, out.frames, 16000,
                                   ulaw ? "ulaw" : eightBit ? "linear" : "pcm", ulaw || eightBit ? 1 : 2);
    for (uint32_t b : c.skip) out.expected.push_back(static_cast<char>(b));
    out.expected += ts::shortenNaturalBytes(c.type, e.written());
    return out;
}

using ts::kPred0, ts::kPred1, ts::kPred2, ts::kPred3, ts::kPredLpc, ts::kPredSilence, ts::kPredAuto;

const std::vector<Config>& roundTripConfigs() {
    static const std::vector<Config> configs = {
        {"16-bit, every command, v2", 3, 2, 1, 256, 8, 4, {0, 0, 1, 3}, {256, 256, 100, 256}, {kPred0, kPred1, kPred2, kPred3, kPredLpc, kPredSilence, kPredAuto}},
        {"16-bit, every command, v1", 3, 1, 1, 256, 8, 4, {0, 2}, {256, 33}, {kPred0, kPred1, kPred2, kPred3, kPredLpc, kPredSilence}},
        {"16-bit stereo, no means", 5, 2, 2, 200, 4, 0, {}, {}, {kPredLpc, kPredAuto, kPred0}},
        {"16-bit stereo, one mean, v1", 5, 1, 2, 200, 4, 1, {1}, {200, 2, 200}, {kPredLpc, kPred3, kPred0}},
        {"unsigned 16-bit A", 4, 2, 1, 256, 2, 4, {0, 4}, {}, {kPred0, kPredLpc, kPred2, kPredSilence}},
        {"unsigned 16-bit B, v1", 6, 1, 2, 128, 2, 4, {}, {}, {kPred0, kPredLpc, kPred1}},
        {"signed 8-bit", 1, 2, 1, 256, 3, 4, {0, 1}, {}, {kPred0, kPred1, kPredLpc, kPredSilence}},
        {"unsigned 8-bit, v1", 2, 1, 2, 256, 3, 4, {0, 2}, {}, {kPred0, kPred2, kPredLpc}},
        {"mu-law ranks", 0, 2, 1, 256, 4, 4, {0, 3, 12}, {}, {kPred0, kPred1, kPredLpc, kPredSilence, kPred3}},
        {"mu-law ranks, v1 stereo", 0, 1, 2, 256, 0, 0, {0, 1}, {}, {kPred0, kPred1, kPred2}},
        {"mu-law ranks with negative zero", 8, 2, 2, 256, 4, 4, {0, 2, 7}, {256, 17}, {kPredAuto, kPredLpc, kPredSilence}},
        {"mu-law as linear values", 7, 2, 1, 256, 4, 4, {0, 3}, {}, {kPred0, kPredAuto, kPredLpc, kPredSilence}},
        {"long blocks and skip bytes", 3, 2, 2, 4097, 32, 4, {}, {}, {kPredAuto, kPredLpc}, {1, 2, 255, 0, 128}},
        {"four channels", 3, 2, 4, 100, 0, 4, {}, {}, {kPred1, kPred2}},
    };
    return configs;
}

TEST(ShortenRoundTrip, EveryCommandVersionAndSampleType) {
    ts::TempDir in;
    for (const auto& c : roundTripConfigs()) {
        SCOPED_TRACE(c.name);
        const Encoded enc = encodeConfig(c, 24, 7);
        ts::writeFile(in / "x.sph", enc.sphere);
        ts::TempDir out;
        const auto run = ts::runSndlift({"-f", "raw", in / "x.sph"}, out.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(onlyFile(out) == enc.expected);
    }
}

// Streams long enough that their groups are written by a second thread
// while the next ones are decoded (past the first megabyte): the output is
// still every group in order, and a stream damaged far into it keeps every
// group before the damage, under a truthful header, with its one line.
TEST(ShortenRoundTrip, LongStreamsWholeAndCutShort) {
    struct Case {
        Config config;
        unsigned groups;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        // 512-byte groups of two one-byte channels, made in place.
        {{"mu-law ranks, stereo", 0, 2, 2, 256, 4, 4, {0, 3}, {}, {kPred0, kPred1, kPredLpc, kPred2}}, 5000, {}},
        {{"mu-law ranks, stereo, one channel expanded", 0, 2, 2, 256, 4, 4, {}, {}, {kPredAuto}}, 5000, {"-c", "2", "-p"}},
        // 16-bit samples exchanged to the output's order.
        {{"16-bit mono, big-endian stream", 5, 2, 1, 256, 8, 4, {0, 1}, {256, 100}, {kPredAuto, kPredLpc}}, 4000, {}},
        // Groups larger than what the writer thread takes at a time.
        {{"long blocks", 3, 2, 1, 300000, 0, 4, {}, {}, {kPredAuto}}, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.name);
        const Encoded enc = encodeConfig(c.config, c.groups, 11);
        ts::TempDir in, out;
        ts::writeFile(in / "whole.sph", enc.sphere);
        // Cut two thirds into the stream: the rest of it is missing.
        ts::writeFile(in / "cut.sph", enc.sphere.substr(0, 1024 + (enc.sphere.size() - 1024) * 2 / 3));
        std::vector<std::string> args = c.options;
        args.push_back(in / "whole.sph");
        args.push_back(in / "cut.sph");
        const auto run = ts::runSndlift(args, out.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "premature EOF on compressed stream\n");
        // What the encoder was given, in the output's form.
        const std::string suffix = c.options.empty() ? ".wav" : ".wa2";
        const std::string whole = wavData(ts::readFile(out / ("whole" + suffix)));
        if (c.options.empty()) {
            EXPECT_TRUE(whole == enc.expected);
        } else {
            // Channel 2 of the mu-law codes, each expanded to 16 bits.
            std::string want;
            for (std::size_t i = 1; i < enc.expected.size(); i += 2) {
                const int16_t v = ulaw2pcm[static_cast<unsigned char>(enc.expected[i])];
                want.push_back(static_cast<char>(v & 0xFF));
                want.push_back(static_cast<char>((v >> 8) & 0xFF));
            }
            EXPECT_TRUE(whole == want);
        }
        EXPECT_GT(whole.size(), std::size_t{1} << 20);
        const std::string cut = wavData(ts::readFile(out / ("cut" + suffix)));
        EXPECT_GT(cut.size(), whole.size() / 2);
        EXPECT_LT(cut.size(), whole.size());
        EXPECT_TRUE(whole.compare(0, cut.size(), cut) == 0);
    }
}

// More than two channels: all of them by default, one with -c.
TEST(ShortenRoundTrip, ThreeChannelsWholeOrOneAtATime) {
    const Config c{"three", 3, 2, 3, 64, 0, 4, {}, {}, {kPredAuto}};
    const Encoded enc = encodeConfig(c, 6, 3);
    ts::TempDir in;
    ts::writeFile(in / "x.sph", enc.sphere);
    const std::string all = enc.expected;
    for (int pick : {0, 1, 2}) {
        SCOPED_TRACE(pick);
        ts::TempDir out;
        std::vector<std::string> args = {in / "x.sph"};
        if (pick > 0) args.insert(args.begin(), {"-c", std::to_string(pick)});
        const auto run = ts::runSndlift(args, out.path());
        EXPECT_EQ(run.status, 0);
        const std::string wav = onlyFile(out);
        EXPECT_EQ(ts::getLE16(wav, 22), pick == 0 ? 3 : 1);
        std::string want;
        if (pick == 0) {
            want = all;
        } else {
            for (size_t f = 0; f < enc.frames; ++f) want += all.substr(f * 6 + static_cast<size_t>(pick - 1) * 2, 2);
        }
        EXPECT_TRUE(wavData(wav) == want);
    }
}

// The WAV header's sizes follow what was written, not the sample count of
// the SPHERE header (some corpora count both channels together).
TEST(ShortenRoundTrip, WavSizesFollowTheDecodedData) {
    for (unsigned type : {3u, 0u}) {
        SCOPED_TRACE(type);
        const Config c{"sizes", type, 2, 2, 100, 0, 4, {}, {}, {kPredAuto}};
        Encoded enc = encodeConfig(c, 5, 11);
        const bool ulaw = type == 0;
        enc.sphere = ts::shortenSphere(enc.sphere.substr(1024), 2, 2 * enc.frames, 16000, ulaw ? "ulaw" : "pcm",
                                       ulaw ? 1 : 2);
        ts::TempDir in, out;
        ts::writeFile(in / "x.sph", enc.sphere);
        const auto run = ts::runSndlift({in / "x.sph"}, out.path());
        EXPECT_EQ(run.status, 0);
        const std::string wav = onlyFile(out);
        EXPECT_TRUE(wavData(wav) == enc.expected);
        if (ulaw) {
            EXPECT_EQ(ts::getLE32(wav, 46), enc.frames);   // the fact chunk's count
        }
    }
}

// ffmpeg's Shorten decoder, as a black box on the same SPHERE files, for
// the features it implements: 16-bit types 3 and 5, both versions.
TEST(ShortenRoundTrip, AgreesWithFfmpeg) {
    REQUIRE_TOOL("ffmpeg");
    std::vector<Config> configs = {
        {"v2 mono, polynomial", 3, 2, 1, 256, 0, 4, {}, {}, {kPredAuto}},
        {"v1 mono, polynomial", 3, 1, 1, 256, 0, 4, {}, {}, {kPred0, kPred1, kPred2, kPred3}},
        {"v2 stereo, LPC", 5, 2, 2, 256, 8, 4, {}, {}, {kPredLpc, kPredAuto}},
        {"v1 stereo, LPC, no means", 5, 1, 2, 300, 4, 0, {}, {}, {kPredLpc, kPred1}},
        {"v2 bit shifts and silence", 3, 2, 1, 256, 2, 4, {0, 2, 5, 0}, {}, {kPredAuto, kPredSilence, kPredLpc}},
        {"v1 bit shifts, one mean", 3, 1, 2, 128, 2, 1, {3, 0}, {}, {kPred0, kPredLpc, kPred2}},
        {"v2 shorter blocks at the end", 3, 2, 1, 256, 0, 4, {}, {}, {kPredAuto}},
    };
    // Blocks that only ever get shorter (ffmpeg does not follow growing ones).
    configs.back().blockLengths.assign(37, 256);
    for (unsigned n : {100u, 50u, 20u}) configs.back().blockLengths.push_back(n);
    ts::TempDir in;
    for (const auto& c : configs) {
        SCOPED_TRACE(c.name);
        const Encoded enc = encodeConfig(c, 40, 5);
        ts::writeFile(in / "x.sph", enc.sphere);
        const auto ff = ts::runProgram({"/bin/sh", "-c", "ffmpeg -v error -i x.sph -f s16le - 2>/dev/null"}, in.path());
        ASSERT_EQ(ff.status, 0);
        ts::TempDir out;
        const auto run = ts::runSndlift({"-f", "raw", in / "x.sph"}, out.path());
        EXPECT_EQ(run.status, 0);
        const std::string ours = onlyFile(out);
        EXPECT_EQ(ours.size(), enc.expected.size());
        EXPECT_TRUE(ours == ff.out);
    }
}

// ---------------------------------------------------------------------------
// Failures.

TEST(ShortenFailures, ABrokenStreamEndsOnlyItsOwnFile) {
    const Config good{"good", 3, 2, 1, 64, 0, 4, {}, {}, {kPredAuto}};
    const Encoded enc = encodeConfig(good, 4, 1);
    // The same header with a stream of no channels, then one cut in the middle.
    ts::ShortenBits b;
    for (uint32_t f : {3u, 0u, 64u, 0u, 4u, 0u}) b.ulong(f);
    const std::string noChannels = ts::shortenSphere(cat({"ajkg\x02", b.bytes()}), 1, 64, 16000, "pcm", 2);
    const std::string cut = enc.sphere.substr(0, enc.sphere.size() - 40);
    ts::TempDir in, out;
    ts::writeFile(in / "a.sph", noChannels);
    ts::writeFile(in / "b.sph", cut);
    ts::writeFile(in / "c.sph", enc.sphere);
    const auto run = ts::runSndlift({"-v", in / "a.sph", in / "b.sph", in / "c.sph"}, out.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Shorten stream has no channels\n ... failed\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("premature EOF on compressed stream\n ... failed\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("c.wav ... done\n"), std::string::npos) << run.out;
    EXPECT_TRUE(wavData(ts::readFile(out / "c.wav")) == enc.expected);
    EXPECT_EQ(wavData(ts::readFile(out / "a.wav")), "");
}

// A damaged stream is its own file's trouble: one line, however much of the
// stream follows the damage, the groups before it written under a truthful
// header, exit status 0, and the next file converted.
TEST(ShortenFailures, DamagedStreamsReportOnceAndTheRunGoesOn) {
    auto header = [](ts::ShortenBits& b, uint32_t maxOrder, uint32_t skipCount) {
        for (uint32_t f : {3u, 1u, 4u, maxOrder, 0u, skipCount}) b.ulong(f);
    };
    auto block = [](ts::ShortenBits& b, std::initializer_list<int> residuals) {
        b.uvar(2, 1);
        b.uvar(3, 3);
        for (int r : residuals) b.var(3, r);
    };
    struct Case {
        const char* name;
        std::string body;   // after "ajkg" and the version
        std::string line;
        std::string data;   // what the output holds after its header
    };
    std::vector<Case> cases;
    {
        ts::ShortenBits b;
        header(b, 0, 3);
        b.uvar(7, 'A');
        b.uvar(7, 300);
        b.uvar(7, 'B');
        block(b, {1, 1, 1, 1});
        b.uvar(2, 4);
        cases.push_back({"skip byte above 255", b.bytes(), "Shorten skip byte 300 is above 255", "A"});
    }
    {
        // An LPC block of order 1024 whose coefficients the input cuts short:
        // one line, not one per coefficient and residual still to come.
        ts::ShortenBits b;
        header(b, 1024, 0);
        block(b, {1, 2, 3, 4});
        b.uvar(2, 7);
        b.uvar(3, 3);
        b.uvar(2, 1024);
        for (int j = 0; j < 10; ++j) b.var(5, 1);
        cases.push_back({"prediction of order 1024 cut short", b.bytes(), "premature EOF on compressed stream",
                         ts::le16({1, 3, 6, 10})});
    }
    {
        ts::ShortenBits b;
        header(b, 0, 0);
        block(b, {1, 1, 1, 1});
        block(b, {2, 2});
        cases.push_back({"residuals cut short", b.bytes(), "premature EOF on compressed stream", ts::le16({1, 2, 3, 4})});
    }
    {
        ts::ShortenBits b;
        header(b, 0, 0);
        block(b, {1, 1, 1, 1});
        b.uvar(2, 9);
        b.uvar(2, 4);
        cases.push_back({"unknown command", b.bytes(), "sanity check fails trying to decode function 9",
                         ts::le16({1, 2, 3, 4})});
    }

    const Config good{"good", 3, 2, 1, 64, 0, 4, {}, {}, {kPredAuto}};
    const Encoded enc = encodeConfig(good, 4, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::TempDir in, out;
        ts::writeFile(in / "x.sph", ts::shortenSphere(cat({"ajkg\x02", c.body}), 1, 4, 16000, "pcm", 2));
        ts::writeFile(in / "y.sph", enc.sphere);
        const auto run = ts::runSndlift({in / "x.sph", in / "y.sph"}, out.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.line + "\n");
        EXPECT_EQ(wavData(ts::readFile(out / "x.wav")), c.data);
        EXPECT_TRUE(wavData(ts::readFile(out / "y.wav")) == enc.expected);
    }
}

// The first bytes of a file, for files too large to read whole.
std::string headOf(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

uint64_t le64(const std::string& s, size_t at) {
    return static_cast<uint64_t>(ts::getLE32(s, at)) | static_cast<uint64_t>(ts::getLE32(s, at + 4)) << 32;
}

// Streams that decode to more than 4 GiB. Under the RF64 header that a
// SPHERE count of that size asks for, the whole stream converts; under a
// RIFF header (the count promised less) the data ends with the last whole
// frame its 32-bit sizes can describe, with one line, and the run goes on.
// Both headers describe the file as written.
TEST(ShortenLarge, StreamsBeyondFourGiB) {
    constexpr uint32_t kBlock = 4000000, kBlocks = 540;   // 4.32e9 bytes of 16-bit silence
    constexpr uint64_t kTotal = 2ULL * kBlock * kBlocks;
    ts::ShortenBits b;
    for (uint32_t f : {3u, 1u, kBlock, 0u, 0u, 0u}) b.ulong(f);
    for (uint32_t i = 0; i < kBlocks; ++i) b.uvar(2, 8);
    b.uvar(2, 4);
    const std::string stream = cat({"ajkg\x02", b.bytes()});
    const Config good{"good", 3, 2, 1, 64, 0, 4, {}, {}, {kPredAuto}};
    const Encoded enc = encodeConfig(good, 4, 1);

    ts::TempDir in, out;
    ts::writeFile(in / "big.sph", ts::shortenSphere(stream, 1, kBlock * kBlocks, 16000, "pcm", 2));
    ts::writeFile(in / "cut.sph", ts::shortenSphere(stream, 1, 1000, 16000, "pcm", 2));
    ts::writeFile(in / "next.sph", enc.sphere);
    const auto run = ts::runSndlift({in / "big.sph", in / "cut.sph", in / "next.sph"}, out.path());

    // The largest even data size whose RIFF size (36 + data) fits 32 bits.
    const uint64_t riffLimit = (0xFFFFFFFFULL - 36) & ~1ULL;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "Shorten data beyond the " + std::to_string(riffLimit) + " bytes its WAV header can describe is not written\n");

    const uint64_t bigSize = std::filesystem::file_size(out / "big.wav");
    const std::string big = headOf(out / "big.wav", 80);
    ASSERT_EQ(big.substr(0, 4), "RF64");
    EXPECT_EQ(big.compare(12, 4, "ds64"), 0);
    EXPECT_EQ(le64(big, 20), bigSize - 8);
    EXPECT_EQ(le64(big, 28), kTotal);
    EXPECT_EQ(bigSize, 80 + kTotal);
    std::filesystem::remove(out / "big.wav");

    const uint64_t cutSize = std::filesystem::file_size(out / "cut.wav");
    const std::string cut = headOf(out / "cut.wav", 44);
    ASSERT_EQ(cut.substr(0, 4), "RIFF");
    EXPECT_EQ(ts::getLE32(cut, 4), cutSize - 8);
    EXPECT_EQ(ts::getLE32(cut, 40), cutSize - 44);
    EXPECT_EQ(cutSize - 44, riffLimit);
    std::filesystem::remove(out / "cut.wav");

    EXPECT_TRUE(wavData(ts::readFile(out / "next.wav")) == enc.expected);
}

TEST(ShortenFailures, ExhaustedMemoryEndsTheRun) {
    POSIX_HOST_ONLY("address-space limits (ulimit -v; Wine needs more at start)");
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not combine with the address sanitizer";
#else
    // Rows near the decoder's limit under an address-space limit that the
    // program itself fits in.
    ts::ShortenBits b;
    for (uint32_t f : {3u, 1u, (1u << 22) - 8, 0u, 0u, 0u}) b.ulong(f);
    b.uvar(2, 8);
    b.uvar(2, 4);
    ts::TempDir in, out;
    ts::writeFile(in / "x.sph", ts::shortenSphere(cat({"ajkg\x02", b.bytes()}), 1, 100, 16000, "pcm", 2));
    // The tighter limit fails the rows, the looser one the output buffers.
    for (const char* limit : {"ulimit -v 16000", "ulimit -v 24000"}) {
        SCOPED_TRACE(limit);
        const auto run = ts::runSndlift({in / "x.sph"}, out.path(), limit);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out.rfind("Not enough memory", 0), 0u) << run.out;
    }
#endif
}

}  // namespace

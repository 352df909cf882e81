// sndlift-cat ranges (-s frames, -t seconds): at Shorten block boundaries,
// at the ends of the data and beyond them, from a path and from a pipe; the
// WAV header counts exactly the frames delivered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cat_support.h"
#include "test_support.h"

namespace {

using cat::catCmd;
using cat::quote;

const cat::Fixture& fixture(const std::vector<cat::Fixture>& all, const std::string& name) {
    for (const auto& f : all)
        if (f.name == name) return f;
    throw std::runtime_error("no fixture " + name);
}

// Frames [start, end) of interleaved samples, END clipped, START beyond the
// end giving nothing.
std::vector<std::int16_t> slice(const std::vector<std::int16_t>& samples, int channels, long long start, long long end) {
    const long long frames = static_cast<long long>(samples.size()) / channels;
    end = std::min(end, frames);
    start = std::min(start, end);
    return {samples.begin() + start * channels, samples.begin() + end * channels};
}

TEST(CatRange, FrameRangesAtBlockBoundariesAndBeyondTheEnds) {
    const auto all = cat::convertibleFixtures();
    // Shorten streams (blocks of 256 frames, and a stream whose block length
    // changes), a mu-law Shorten stream, stored data in both byte orders.
    const std::vector<std::string> names = {"synthetic/s16-v2-stereo.sph", "synthetic/s16-v2-longblock.sph",
                                            "synthetic/ulaw-v2-stereo-rank.sph", "synthetic/s16-v2-mono-lpc.sph",
                                            "real/lhotse-speech__lhotse/stereo.sph", "made/headers/timit-sa1.sph"};
    ts::TempDir dir;
    for (const auto& name : names) {
        const auto& f = fixture(all, name);
        const auto samples = cat::expectedSamples(f);
        const long long n = static_cast<long long>(samples.size()) / f.channels;
        struct Case {
            std::string range;
            long long start, end;
        };
        // "START:END", a bound < 0 left out.
        auto range = [](long long start, long long end) {
            std::string text = start < 0 ? "" : std::to_string(start);
            text += ':';
            if (end >= 0) text += std::to_string(end);
            return text;
        };
        const std::vector<Case> cases = {
            {":", 0, n},
            {"0:0", 0, 0},
            {"0:1", 0, 1},
            {"255:257", 255, 257},
            {"256:512", 256, 512},
            {"511:4097", 511, 4097},
            {"4096:", 4096, n},
            {range(-1, n - 1), 0, n - 1},
            {range(n - 1, -1), n - 1, n},
            {range(n, -1), n, n},                // START at the end: empty
            {range(n + 10, n + 20), n, n},       // beyond it: empty
            {range(100, n + 1000), 100, n},      // END clipped
            {":999999999999", 0, n},
        };
        for (bool pipe : {false, true}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(name + " -s " + c.range + (pipe ? " from a pipe" : ""));
                const auto expected = slice(samples, f.channels, c.start, c.end);
                const std::string feed = pipe ? "cat " + quote(f.path) + " | " + catCmd() + " -q -p -s " + c.range + " -"
                                              : catCmd() + " -q -p -s " + c.range + " " + quote(f.path);
                // WAV: the header counts the frames, python's wave reads them.
                auto r = cat::sh(feed + " | " + cat::pythonWaveReader(), dir.path());
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, std::to_string(f.channels) + " 2 " + std::to_string(f.rate) + " " +
                                     std::to_string(c.end - c.start));
                EXPECT_TRUE(r.out == cat::toLe16(expected));
                // Raw: no count in advance; the same samples.
                r = cat::sh(pipe ? "cat " + quote(f.path) + " | " + catCmd() + " -q -f raw -p -s " + c.range + " -"
                                 : catCmd() + " -q -f raw -p -s " + c.range + " " + quote(f.path),
                            dir.path());
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out.size(), expected.size() * 2);
            }
        }
    }
}

TEST(CatRange, SecondsRoundToTheNearestFrame) {
    const auto all = cat::convertibleFixtures();
    const auto& f16k = fixture(all, "synthetic/s16-v2-mono.sph");                // 16000 Hz, 16000 frames
    const auto& f8k = fixture(all, "real/lhotse-speech__lhotse/stereo.sph");    // 8000 Hz, 8000 frames, 2 channels
    struct Case {
        const cat::Fixture& f;
        std::string range;
        long long start, end;
    };
    const Case cases[] = {
        {f16k, "0.5:0.75", 8000, 12000},
        {f16k, "0.25:", 4000, 16000},
        {f16k, ":0.001", 0, 16},
        {f16k, "0.00003125:0.0000937", 1, 1},  // half a frame rounds up; 1.4992 frames rounds down
        {f16k, "0.99994:2", 15999, 16000},     // 15999.04 frames rounds down; END clipped
        {f16k, "0.99997:", 16000, 16000},      // 15999.52 rounds up, to the end: empty
        {f16k, "1:", 16000, 16000},            // START at the end
        {f8k, "0.0000625:0.00018", 1, 1},      // 0.5 -> 1; 1.44 -> 1
        {f8k, "0.1:0.2", 800, 1600},
        {f8k, "5:9", 8000, 8000},              // beyond the end: empty
    };
    ts::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f.name + " -t " + c.range);
        // -q: the warning of a range past the end (cat_range_warning_test.cpp)
        // would come before the reader's line.
        const auto r = cat::sh(catCmd() + " -q -p -t " + c.range + " " + quote(c.f.path) + " | " + cat::pythonWaveReader(),
                               dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, std::to_string(c.f.channels) + " 2 " + std::to_string(c.f.rate) + " " +
                             std::to_string(c.end - c.start));
        EXPECT_TRUE(r.out == cat::toLe16(slice(cat::expectedSamples(c.f), c.f.channels, c.start, c.end)));
    }
}

TEST(CatRange, AnEmptyRangeIsAValidEmptyFileInEveryFormat) {
    REQUIRE_TOOL("flac");
    const auto all = cat::convertibleFixtures();
    const auto& f = fixture(all, "synthetic/s16-v2-stereo.sph");
    ts::TempDir dir;
    auto r = cat::sh(catCmd() + " -s 20000: " + quote(f.path) + " > empty.wav", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string wav = ts::readFile(dir / "empty.wav");
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(ts::getLE32(wav, 4), 36u);
    EXPECT_EQ(ts::getLE32(wav, 40), 0u);
    r = cat::sh(catCmd() + " -f raw -s 20000: " + quote(f.path), dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = cat::sh(catCmd() + " -f flac -s 16000: " + quote(f.path) + " > empty.flac && flac -s -t empty.flac && "
                "metaflac --show-total-samples --show-channels empty.flac",
                dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n2\n");
}

}  // namespace

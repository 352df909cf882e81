// sndlift-cat in pipelines: WAV read from a pipe by Python's wave module
// and by ffmpeg holds exactly the fixtures' samples, from a path and from
// standard input; the WAV and raw bytes are the ones sndlift writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cat_support.h"
#include "engine/ulaw_tables/ulaw_tables.h"
#include "test_support.h"

namespace {

using cat::catCmd;
using cat::quote;

// The command that feeds `f` to sndlift-cat with `options`: by its path, or
// through a pipe on standard input.
std::string catCommand(const cat::Fixture& f, const std::string& options, bool pipe) {
    if (pipe) return "cat " + quote(f.path) + " | " + catCmd() + " -q " + options + " -";
    return catCmd() + " -q " + options + " " + quote(f.path);
}

TEST(CatPipeline, PythonWaveReadsTheExpectedSamplesFromAPipe) {
    REQUIRE_TOOL("python3");
    const auto fixtures = cat::convertibleFixtures();
    ASSERT_GE(fixtures.size(), 22u);
    ts::TempDir dir;
    for (const auto& f : fixtures) {
        const auto samples = cat::expectedSamples(f);
        struct Want {
            std::string options;
            int channel;  // -1: all
        };
        std::vector<Want> wants = {{"-p -c 1", 0}, {"-p", -1}};
        if (f.channels == 2) wants.push_back({"-p -c 2", 1});
        for (bool pipe : {false, true}) {
            for (const auto& want : wants) {
                SCOPED_TRACE(f.name + " " + want.options + (pipe ? " from a pipe" : ""));
                const auto r = cat::sh(catCommand(f, "-f wav " + want.options, pipe) + " | " + cat::pythonWaveReader(),
                                       dir.path());
                ASSERT_EQ(r.status, 0) << r.err;
                const auto expected = want.channel < 0 ? samples : cat::channelOf(samples, f.channels, want.channel);
                const int channels = want.channel < 0 ? f.channels : 1;
                EXPECT_EQ(r.err, std::to_string(channels) + " 2 " + std::to_string(f.rate) + " " +
                                     std::to_string(expected.size() / static_cast<size_t>(channels)));
                EXPECT_TRUE(r.out == cat::toLe16(expected)) << "samples differ";
            }
        }
    }
}

TEST(CatPipeline, FfmpegDecodesEveryCodingFromAPipe) {
    REQUIRE_TOOL("ffmpeg");
    ts::TempDir dir;
    for (const auto& f : cat::convertibleFixtures()) {
        const auto samples = cat::expectedSamples(f);
        // The input's own coding (mu-law stays mu-law, for ffmpeg to expand),
        // and the first channel alone.
        for (const std::string options : {"", "-c 1"}) {
            for (bool pipe : {false, true}) {
                SCOPED_TRACE(f.name + " [" + options + "]" + (pipe ? " from a pipe" : ""));
                const auto r = cat::sh(catCommand(f, options, pipe) +
                                           " | ffmpeg -nostdin -v error -f wav -i pipe:0 -f s16le -c:a pcm_s16le pipe:1",
                                       dir.path());
                ASSERT_EQ(r.status, 0) << r.err;
                const auto expected = options.empty() ? samples : cat::channelOf(samples, f.channels, 0);
                EXPECT_TRUE(r.out == cat::toLe16(expected)) << "samples differ: " << r.out.size() << " bytes";
            }
        }
    }
}

TEST(CatPipeline, ALawSampleThroughFfmpegAndWave) {
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("python3");
    // The A-law sample stores its codes after a 1024-byte header; ffmpeg
    // expands the A-law WAV sndlift-cat writes, wave reads its -p form.
    const std::string path = ts::samplesDir() + "/phone_alaw.sph";
    const std::string file = ts::readFile(path);
    ASSERT_NE(file.find("sample_coding -s4 alaw"), std::string::npos);
    std::vector<std::int16_t> expected;
    for (size_t i = 1024; i < file.size(); ++i) expected.push_back(alaw2pcm[static_cast<unsigned char>(file[i])]);
    ts::TempDir dir;
    for (bool pipe : {false, true}) {
        const std::string feed = pipe ? "cat " + quote(path) + " | " + catCmd() : catCmd();
        const std::string input = pipe ? " -" : " " + quote(path);
        auto r = cat::sh(feed + input + " | ffmpeg -nostdin -v error -f wav -i pipe:0 -f s16le -c:a pcm_s16le pipe:1", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == cat::toLe16(expected));
        r = cat::sh(feed + " -p" + input + " | " + cat::pythonWaveReader(), dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == cat::toLe16(expected));
    }
}

TEST(CatPipeline, RawFromAPipeIsReadAsItComes) {
    // Raw output needs no count in advance: stored data and Shorten streams
    // from a pipe give the samples in the host's byte order.
    ts::TempDir dir;
    for (const auto& f : cat::convertibleFixtures()) {
        SCOPED_TRACE(f.name);
        const auto r = cat::sh(catCommand(f, "-f raw -p", true), dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const auto samples = cat::expectedSamples(f);
        std::string host(samples.size() * 2, '\0');
        std::memcpy(host.data(), samples.data(), host.size());
        EXPECT_TRUE(r.out == host) << r.out.size() << " bytes";
    }
}

TEST(CatPipeline, BytesAreThoseSndliftWrites) {
    std::vector<std::string> inputs;
    for (const auto& f : cat::allFixtures()) {
        // sndlift writes a Shorten stream's skip bytes ahead of its samples;
        // sndlift-cat writes samples only.
        if (f.name != "synthetic/s16-v2-skip.sph") inputs.push_back(f.path);
    }
    for (const char* s : {"phone_alaw.sph", "phone_ulaw.sph", "shorten16.sph", "speech16_01.sph", "stereo16_10.sph"})
        inputs.push_back(ts::samplesDir() + "/" + s);
    const std::vector<std::string> optionSets = {"", "-p", "-u", "-c 1", "-c 2", "-p -c 2", "-u -c 1",
                                                 "-f raw", "-f raw -p", "-f raw -u -c 2"};
    int compared = 0;
    for (const auto& input : inputs) {
        const std::string bytes = ts::readFile(input);
        const bool stereo = bytes.find("channel_count -i 2") != std::string::npos;
        for (const auto& options : optionSets) {
            if (!stereo && options.find("-c 2") != std::string::npos) continue;
            SCOPED_TRACE(input + " [" + options + "]");
            ts::TempDir dir;
            const std::string conv = dir / "conv";
            ts::makeDirs(conv);
            ts::writeFile(conv + "/in.sph", bytes);
            // This build's sndlift, started by the shell (the Windows build's
            // outputs are compared with it in windows_test.cpp).
            auto converted = cat::sh(quote(ts::hostBinPath()) + " " + options + " in.sph", conv);
            const auto outputs = ts::listTree(conv);
            auto r = cat::sh(catCmd() + " -q " + options + " in.sph > ../cat.out", conv);
            const std::string catOut = ts::readFile(dir / "cat.out");
            if (r.status != 0) {
                // A file sndlift-cat refuses: a header that cannot be used, or a
                // Shorten stream that breaks down (for WAV output its count
                // fails before any byte is written).
                EXPECT_EQ(r.status, 1);
                if (options.find("raw") == std::string::npos) {
                    EXPECT_TRUE(catOut.empty());
                }
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                continue;
            }
            ASSERT_EQ(outputs.size(), 2u) << converted.out;
            const std::string written = outputs[0] == "in.sph" ? outputs[1] : outputs[0];
            const std::string sndliftOut = ts::readFile(conv + "/" + written);
            EXPECT_TRUE(sndliftOut == catOut) << written << ": " << sndliftOut.size() << " bytes, sndlift-cat " << catOut.size();
            ++compared;
        }
    }
    EXPECT_GE(compared, 250);
}

}  // namespace

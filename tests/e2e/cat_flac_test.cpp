// sndlift-cat -f flac: flac accepts every output, gives the samples back,
// and its MD5 signature is the one --info --md5 reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cat_support.h"
#include "test_support.h"

namespace {

using cat::catCmd;
using cat::quote;

const std::string kDecode = "flac -s -d -c --force-raw-format --endian=little --sign=signed";

// The md5 column of `sndlift-cat --info --md5 FILE`.
std::string infoMd5(const std::string& path, const std::string& cwd) {
    const auto r = cat::sh(catCmd() + " --info --md5 " + quote(path) + " | tail -n 1 | cut -f 13", cwd);
    return r.out.substr(0, r.out.find('\n'));
}

TEST(CatFlac, EveryFixtureDecodesBackAndCarriesTheInfoMd5) {
    REQUIRE_TOOL("flac");
    REQUIRE_TOOL("metaflac");
    ts::TempDir dir;
    for (const auto& f : cat::convertibleFixtures()) {
        SCOPED_TRACE(f.name);
        const auto samples = cat::expectedSamples(f);
        // 8-bit linear samples stay 8-bit; mu-law and A-law become 16-bit.
        const bool linear8 = f.sampleBytes == 1 && f.coding.rfind("pcm", 0) == 0;
        std::string decoded;
        for (std::int16_t v : samples) {
            if (linear8) decoded += static_cast<char>(v / 256);
        }
        if (!linear8) decoded = cat::toLe16(samples);
        const std::string frames = std::to_string(samples.size() / static_cast<size_t>(f.channels));
        const std::string format = std::to_string(f.channels) + "\n" + std::to_string(f.rate) + "\n" + frames + "\n";
        // Into a pipe (encoded into a temporary file first) and into -o (the
        // encoder completes STREAMINFO in place): the same file.
        auto r = cat::sh(catCmd() + " -q -f flac " + quote(f.path) + " > piped.flac && " + catCmd() +
                             " -q -f flac -o named.flac " + quote(f.path) + " && cmp piped.flac named.flac && flac -s -t named.flac",
                         dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        r = cat::sh(kDecode + " named.flac", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == decoded) << r.out.size() << " bytes decoded";
        r = cat::sh("metaflac --show-bps --show-channels --show-sample-rate --show-total-samples named.flac", dir.path());
        EXPECT_EQ(r.out, (linear8 ? "8\n" : "16\n") + format);
        // A 16-bit FLAC carries the MD5 that --info --md5 reports.
        r = cat::sh(catCmd() + " -q -f flac -p -o p16.flac " + quote(f.path) + " && metaflac --show-bps --show-md5sum p16.flac",
                    dir.path());
        EXPECT_EQ(r.out, "16\n" + infoMd5(f.path, dir.path()) + "\n");
    }
}

TEST(CatFlac, ChannelsRangesLevelsAndStandardInput) {
    REQUIRE_TOOL("flac");
    const auto all = cat::convertibleFixtures();
    ts::TempDir dir;
    for (const std::string name : {"synthetic/s16-v2-stereo.sph", "real/lhotse-speech__lhotse/stereo.sph",
                                   "synthetic/ulaw-v2-stereo-shift.sph"}) {
        const cat::Fixture* f = nullptr;
        for (const auto& x : all)
            if (x.name == name) f = &x;
        ASSERT_NE(f, nullptr);
        const auto second = cat::channelOf(cat::expectedSamples(*f), 2, 1);
        const std::vector<std::int16_t> part(second.begin() + 300, second.begin() + 5000);
        for (const std::string level : {"0", "8"}) {
            SCOPED_TRACE(name + " -l " + level);
            const auto r = cat::sh("cat " + quote(f->path) + " | " + catCmd() + " -f flac -l " + level +
                                       " -c 2 -s 300:5000 - | " + kDecode + " -",
                                   dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == cat::toLe16(part));
        }
    }
}

TEST(CatFlac, WideSamplesKeepTheirWidthUnlessP) {
    REQUIRE_TOOL("flac");
    REQUIRE_TOOL("metaflac");
    // 24-bit stereo, least significant byte first (no coding line: linear
    // samples of sample_n_bytes bytes), values over the whole range.
    std::vector<int> values = {0, 1, -1, 8388607, -8388608, 123456, -654321, 4660, -4661, 0x7FFF00, 300, -300};
    std::string data;
    for (int v : values)
        for (int b = 0; b < 3; ++b) data += static_cast<char>((static_cast<unsigned>(v) >> (8 * b)) & 0xFF);
    ts::TempDir dir;
    ts::writeFile(dir / "w24.sph", ts::sphereFile({"channel_count -i 2", "sample_count -i 6", "sample_rate -i 48000",
                                                   "sample_n_bytes -i 3", "sample_byte_format -s3 012"},
                                                  data));
    auto r = cat::sh(catCmd() + " -f flac w24.sph > w.flac && metaflac --show-bps w.flac && " + kDecode + " w.flac",
                     dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == "24\n" + data) << r.out.size();
    // -p: the top 16 bits of every sample.
    r = cat::sh(catCmd() + " -f flac -p w24.sph | " + kDecode + " -", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::int16_t> top;
    for (int v : values) top.push_back(static_cast<std::int16_t>(v >> 8));
    EXPECT_TRUE(r.out == cat::toLe16(top));
}

}  // namespace

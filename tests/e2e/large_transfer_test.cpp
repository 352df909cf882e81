// Large stored files between regular files go the direct way (blocks of
// 1 MiB by positioned reads and writes, converted in place): the output
// holds exactly the bytes the samples call for, across block boundaries
// that fall inside frames, with an incomplete last frame, for all channels
// and for one, for mu-law, 24-bit and raw output.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ulaw_tables/pcm2ulaw.h"
#include "test_support.h"

namespace {

// The bytes of a WAV file's data chunk.
std::string dataChunk(const std::string& wav) {
    const std::size_t at = wav.find("data", 12);
    if (at == std::string::npos || at + 8 > wav.size()) return "<no data chunk>";
    return wav.substr(at + 8, ts::getLE32(wav, at + 4));
}

// The one file in `dir` that is not `input`.
std::string outputIn(const ts::TempDir& dir, const std::string& input) {
    std::string found;
    for (const std::string& f : ts::listTree(dir.path()))
        if (f != input) found += (found.empty() ? "" : " ") + f;
    return found;
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    bool wav;               // the data chunk is compared, else the whole file
    std::string expected;
};

void runCases(const std::string& sph, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::TempDir dir;
        ts::writeFile(dir / "big.sph", sph);
        std::vector<std::string> args = c.args;
        args.push_back("big.sph");
        const ts::RunResult r = ts::runSndlift(args, dir.path());
        EXPECT_EQ(r.status, 0);
        const std::string out = outputIn(dir, "big.sph");
        ASSERT_FALSE(out.empty() || out.find(' ') != std::string::npos) << "outputs: " << out;
        const std::string bytes = ts::readFile(dir / out);
        const std::string got = c.wav ? dataChunk(bytes) : bytes;
        ASSERT_EQ(got.size(), c.expected.size());
        EXPECT_TRUE(got == c.expected) << "first difference at byte "
                                       << std::mismatch(got.begin(), got.end(), c.expected.begin()).first - got.begin();
    }
}

TEST(LargeStoredTransfer, SixteenBitStereoAcrossBlocks) {
    // 700,001 frames (2.7 MiB, three blocks), most significant byte first,
    // and three bytes of an incomplete frame: channel 1's sample 0x1234 and
    // half of channel 2's.
    const int frames = 700001;
    std::vector<int> all(2 * static_cast<std::size_t>(frames)), first, second;
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>((i * 7919 + 12345) % 65536) - 32768;
    for (std::size_t i = 0; i < all.size(); ++i) (i % 2 ? second : first).push_back(all[i]);
    const std::string sph = ts::sphereFile({"channel_count -i 2", "sample_count -i " + std::to_string(frames),
                                            "sample_rate -i 16000", "sample_n_bytes -i 2", "sample_byte_format -s2 10",
                                            "sample_coding -s3 pcm"},
                                           ts::be16(all) + std::string("\x12\x34\x56", 3));
    std::string ulaw;
    for (int v : all) ulaw.push_back(static_cast<char>(pcm2ulaw(v)));
    const std::string host = std::endian::native == std::endian::little ? ts::le16(all) : ts::be16(all);
    runCases(sph, {
                      {"all channels", {}, true, ts::le16(all)},
                      {"first channel, with the incomplete frame's sample", {"-c", "1"}, true,
                       ts::le16(first) + std::string("\x34\x12", 2)},
                      {"second channel", {"-c", "2"}, true, ts::le16(second)},
                      {"mu-law", {"-u"}, true, ulaw},
                      {"raw samples in the host's order", {"-f", "raw"}, false, host},
                  });
}

// A write that fails part way (the file size limit reached inside the
// second block): the run ends with the line of the stored transfer, and no
// output is left, not even a temporary one.
TEST(LargeStoredTransfer, AWriteFailingInsideTheTransferEndsTheRun) {
    std::vector<int> all(2 * 700000);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i % 65536) - 32768;
    const std::string sph = ts::sphereFile({"channel_count -i 2", "sample_count -i 700000", "sample_rate -i 16000",
                                            "sample_n_bytes -i 2", "sample_byte_format -s2 10", "sample_coding -s3 pcm"},
                                           ts::be16(all));
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "Failed while writing sample data to big.wav\n"},
        {{"-c", "1"}, "Failed while writing sample data to big.wa1\n"},
        {{"-u"}, "Failed while writing sample data to big.wav\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ts::TempDir dir;
        ts::writeFile(dir / "big.sph", sph);
        std::vector<std::string> args = c.args;
        args.push_back("big.sph");
        // 2400 blocks of 512 bytes: 1.2 MiB, inside the second block of samples.
        const ts::RunResult r = ts::runSndlift(args, dir.path(), "ulimit -f 2400; trap '' XFSZ;");
        EXPECT_EQ(r.out, c.message);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(ts::listTree(dir.path()), std::vector<std::string>{"big.sph"});
    }
}

TEST(LargeStoredTransfer, TwentyFourBitThreeChannelsAcrossBlocks) {
    // 9-byte frames: no block boundary of 1 MiB falls between frames by
    // itself. 400,000 frames and 5 bytes of an incomplete one.
    const std::size_t frames = 400000;
    std::string data, second;
    for (std::size_t i = 0; i < frames * 9; ++i) data.push_back(static_cast<char>((i * 131 + i / 977) & 0xFF));
    for (std::size_t f = 0; f < frames; ++f) second += data.substr(f * 9 + 3, 3);
    const std::string sph = ts::sphereFile({"channel_count -i 3", "sample_count -i " + std::to_string(frames),
                                            "sample_rate -i 16000", "sample_n_bytes -i 3", "sample_byte_format -s3 012",
                                            "sample_coding -s3 pcm"},
                                           data + "ABCDE");
    std::string first;
    for (std::size_t f = 0; f < frames; ++f) first += data.substr(f * 9, 3);
    runCases(sph, {
                      {"all channels", {}, true, data},
                      {"first channel, with the incomplete frame's sample", {"-c", "1"}, true, first + "ABC"},
                      {"second channel", {"-c", "2"}, true, second},
                  });
}

}  // namespace

// WAV header bytes of the engine: the choice between RIFF and RF64, the RF64
// layout with its ds64 chunk, the pad byte of an odd data size, and the
// largest data size each form can describe.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sndlift/wav.h"

namespace {

using sndlift::WavForm;
using sndlift::WavFormat;

// Reads a little-endian number by starting from its last byte; h.at throws on an offset past the
// end, so a short header fails the test.
std::uint64_t le(const std::vector<std::uint8_t>& h, size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | h.at(at + static_cast<size_t>(i));
    return v;
}
// Unlike le, this does not check the range: at + 4 must lie within h, which the size assertion in
// the RF64 test ensures before the first call.
std::string tag(const std::vector<std::uint8_t>& h, size_t at) { return std::string(h.begin() + at, h.begin() + at + 4); }

// The order is format tag, channels, sample rate, bytes per sample; tag 1 is PCM and 7 is mu-law.
// A frame takes 4 bytes here and 1 in the mu-law format.
const WavFormat kStereo16{1, 2, 16000, 2};
const WavFormat kMuLaw{7, 1, 8000, 1};

// The 36 is the 44-byte PCM header less 8, the 50 the 58-byte mu-law header less 8. 0xFFFFFFFF -
// 36 is odd, so its pad byte brings the sum to 2^32 and forces RF64; one byte less is even, needs
// no pad and ends at 2^32 - 2.
TEST(WavHeader, FormFollowsWhatTheThirtyTwoBitSizesHold) {
    struct Case {
        const char* what;
        WavFormat format;
        std::uint64_t dataBytes;
        WavForm form;
    };
    // RIFF size = header - 8 + data + pad must stay within 2^32 - 1.
    const Case cases[] = {
        {"pcm, largest even size", kStereo16, 0xFFFFFFFFull - 36 - 1, WavForm::Riff},
        {"pcm, odd size whose pad byte still fits", kStereo16, 0xFFFFFFFFull - 36 - 2 + 1, WavForm::Riff},
        {"pcm, one byte more than fits", kStereo16, 0xFFFFFFFFull - 36 + 1, WavForm::Rf64},
        {"pcm, odd size whose pad byte does not fit", kStereo16, 0xFFFFFFFFull - 36, WavForm::Rf64},
        {"mu-law, largest size", kMuLaw, 0xFFFFFFFFull - 50 - 1, WavForm::Riff},
        {"mu-law, beyond", kMuLaw, 0xFFFFFFFFull - 50 + 1, WavForm::Rf64},
        {"6 GiB", kStereo16, 6ull << 30, WavForm::Rf64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sndlift::wavFormFor(c.format, c.dataBytes), c.form);
    }
}

TEST(WavHeader, Rf64HoldsTheTrueSizesInItsDs64Chunk) {
    const std::uint64_t data = (5ull << 30) + 1;  // odd: a pad byte follows
    for (const WavFormat& f : {kStereo16, kMuLaw}) {
        SCOPED_TRACE(f.formatTag);
        const auto h = sndlift::wavHeader(f, data, WavForm::Rf64);
        // The ds64 chunk adds 8 + 28 = 36 bytes to the RIFF headers of 44 and 58.
        const size_t len = f.companded() ? 94 : 80;
        ASSERT_EQ(h.size(), len);
        EXPECT_EQ(sndlift::wavHeaderBytes(f, WavForm::Rf64), len);
        EXPECT_EQ(tag(h, 0), "RF64");
        // All ones in a 32-bit size field tells a reader to take the size from ds64.
        EXPECT_EQ(le(h, 4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(tag(h, 8), "WAVE");
        EXPECT_EQ(tag(h, 12), "ds64");
        // Three 8-byte numbers and a 4-byte table length make 28.
        EXPECT_EQ(le(h, 16, 4), 28u);
        EXPECT_EQ(le(h, 20, 8), len - 8 + data + 1) << "RIFF size, pad byte counted";
        EXPECT_EQ(le(h, 28, 8), data);
        // The division rounds down: for stereo the odd last byte is no whole frame and is not
        // counted.
        EXPECT_EQ(le(h, 36, 8), data / f.blockAlign()) << "frames";
        EXPECT_EQ(le(h, 44, 4), 0u) << "no table";
        EXPECT_EQ(tag(h, 48), "fmt ");
        EXPECT_EQ(le(h, 56, 2), static_cast<std::uint64_t>(f.formatTag));
        EXPECT_EQ(le(h, 58, 2), static_cast<std::uint64_t>(f.channels));
        EXPECT_EQ(le(h, 60, 4), f.sampleRate);
        EXPECT_EQ(le(h, 68, 2), f.blockAlign());
        EXPECT_EQ(le(h, 70, 2), 8u * static_cast<unsigned>(f.sampleBytes));
        if (f.companded()) {
            EXPECT_EQ(tag(h, 74), "fact");
            EXPECT_EQ(le(h, 82, 4), 0xFFFFFFFFu) << "the frame count is beyond 32 bits";
        }
        // Counted from the end, because the mu-law header has a longer fmt chunk and a fact chunk
        // before this one.
        EXPECT_EQ(tag(h, len - 8), "data");
        EXPECT_EQ(le(h, len - 4, 4), 0xFFFFFFFFu);
    }
}

TEST(WavHeader, RiffCountsThePadByteOfAnOddDataSize) {
    const auto h = sndlift::wavHeader(kMuLaw, 1001, WavForm::Riff);
    ASSERT_EQ(h.size(), 58u);
    // 58 - 8 = 50 header bytes, 1001 of data and 1 of padding give 1052.
    EXPECT_EQ(le(h, 4, 4), 50u + 1001 + 1);
    EXPECT_EQ(le(h, 46, 4), 1001u) << "fact: frames";
    EXPECT_EQ(le(h, 54, 4), 1001u) << "data size without the pad byte";
    EXPECT_EQ(sndlift::wavPadBytes(1001), 1u);
    EXPECT_EQ(sndlift::wavPadBytes(1000), 0u);
}

TEST(WavHeader, DataLimitIsWholeFramesThatFit) {
    struct Case {
        const char* what;
        WavFormat format;
        std::uint64_t limit;
    };
    // The 24-bit row shows why a frame may have to go: 0xFFFFFFFF - 36 = 4294967259 is a multiple
    // of 3 but odd, and its pad byte would not fit, so the limit is one frame lower, 4294967256.
    const Case cases[] = {
        {"16-bit stereo", kStereo16, (0xFFFFFFFFull - 36) / 4 * 4},
        {"mu-law mono: even, so that the pad byte is not needed", kMuLaw, 0xFFFFFFFFull - 50 - 1},
        {"24-bit mono", WavFormat{1, 1, 8000, 3}, (0xFFFFFFFFull - 36) / 3 * 3 - 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t limit = sndlift::wavDataLimit(c.format, WavForm::Riff);
        EXPECT_EQ(limit, c.limit);
        EXPECT_EQ(limit % c.format.blockAlign(), 0u);
        EXPECT_EQ(sndlift::wavFormFor(c.format, limit), WavForm::Riff);
        // One more frame must tip the choice to RF64, which proves the limit is the largest and
        // not just one that fits.
        EXPECT_EQ(sndlift::wavFormFor(c.format, limit + c.format.blockAlign()), WavForm::Rf64);
    }
    EXPECT_GE(sndlift::wavDataLimit(kStereo16, WavForm::Rf64), 1ull << 61);
}

}  // namespace

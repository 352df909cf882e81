// The output plan: what is written for each coding and request, and the
// bytes read frames turn into.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "sndlift/output.h"

namespace {

using sndlift::Coding;
using sndlift::OutputCoding;
using sndlift::SampleFormat;

// Fills in just the four facts these tests vary or need and leaves the rest at their defaults. The
// byte order is "01" for each case, so a difference between plans comes from coding, width,
// channels or request.
sndlift::Facts facts(Coding coding, int bytes, int channels) {
    sndlift::Facts f;
    f.coding = coding;
    f.sampleBytes = bytes;
    f.channels = channels;
    f.byteOrder = "01";
    return f;
}

TEST(OutputPlan, ValuesForEveryCodingAndRequest) {
    struct Case {
        Coding coding;
        int bytes, channels;
        OutputCoding want;
        // Zero-based index of the one channel to write. The rows use -1 to ask for all channels,
        // and an index equal to the channel count has the same effect.
        int channel;
        // expected
        int outChannels, sampleBytes, tag;
        // True in the one row where an A-law file is written with OutputCoding::Same. Asking for
        // mu-law or 16-bit linear turns it off, since the codes are then converted while reading.
        bool alawKept;
        SampleFormat read;
        // Size of a frame as it is read, which counts all channels of the file even when one is
        // written. Three A-law channels read as Int16 take 3 * 2 = 6 bytes, though the single
        // output channel takes 2.
        std::size_t readFrameBytes;
    };
    const Case cases[] = {
        {Coding::Linear, 2, 2, OutputCoding::Same, -1, 2, 2, 1, false, SampleFormat::Stored, 4},
        {Coding::Linear, 2, 2, OutputCoding::Same, 1, 1, 2, 1, false, SampleFormat::Stored, 4},
        {Coding::Linear, 2, 2, OutputCoding::MuLaw, 0, 1, 1, 7, false, SampleFormat::MuLaw, 2},
        {Coding::Linear, 2, 1, OutputCoding::Linear16, 1, 1, 2, 1, false, SampleFormat::Int16, 2},
        {Coding::MuLaw, 1, 1, OutputCoding::Same, -1, 1, 1, 7, false, SampleFormat::Stored, 1},
        {Coding::MuLaw, 1, 2, OutputCoding::Linear16, -1, 2, 2, 1, false, SampleFormat::Int16, 4},
        {Coding::ALaw, 1, 1, OutputCoding::Same, -1, 1, 1, 6, true, SampleFormat::Stored, 1},
        {Coding::ALaw, 1, 1, OutputCoding::MuLaw, -1, 1, 1, 7, false, SampleFormat::MuLaw, 1},
        {Coding::ALaw, 1, 3, OutputCoding::Linear16, 2, 1, 2, 1, false, SampleFormat::Int16, 6},
        // Wider linear samples are read sign-extended in 32 bits, written in their own width.
        {Coding::Linear, 3, 2, OutputCoding::Same, -1, 2, 3, 1, false, SampleFormat::Stored, 8},
        {Coding::Linear, 4, 1, OutputCoding::Same, -1, 1, 4, 1, false, SampleFormat::Stored, 4},
        {Coding::Linear, 1, 1, OutputCoding::Same, -1, 1, 1, 1, false, SampleFormat::Stored, 1},
        // A channel beyond the file's writes every channel.
        {Coding::Linear, 2, 3, OutputCoding::Same, 3, 3, 2, 1, false, SampleFormat::Stored, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "coding " << static_cast<int>(c.coding) << " bytes " << c.bytes
                                          << " channels " << c.channels << " want " << static_cast<int>(c.want)
                                          << " channel " << c.channel);
        sndlift::OutputRequest request;
        request.coding = c.want;
        request.channel = c.channel;
        const auto plan = sndlift::planOutput(facts(c.coding, c.bytes, c.channels), request);
        EXPECT_EQ(plan.channels, c.outChannels);
        EXPECT_EQ(plan.sampleBytes, c.sampleBytes);
        EXPECT_EQ(plan.formatTag, c.tag);
        EXPECT_EQ(plan.alawKept, c.alawKept);
        EXPECT_EQ(plan.readFormat, c.read);
        EXPECT_EQ(plan.readFrameBytes, c.readFrameBytes);
        // The size of a written frame can be smaller than that of a read one: 24-bit stereo is
        // read as 2 * 4 = 8 bytes and written as 2 * 3 = 6.
        EXPECT_EQ(plan.frameBytes(), static_cast<std::size_t>(c.outChannels * c.sampleBytes));
    }
}

// Gives the samples as they lie in memory, in the host's byte order, which is the form
// encodeFrames takes its input in.
template <typename T>
std::string bytesOf(const std::vector<T>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

std::string encode(const sndlift::OutputPlan& plan, const std::string& in, std::size_t frames) {
    // The filler makes a byte that is counted but not written show up as EE instead of a plausible
    // zero. The returned count, not the size of this buffer, decides which bytes the caller
    // compares.
    std::string out(frames * plan.frameBytes() + 8, '\xEE');
    const std::size_t n = sndlift::encodeFrames(plan, in.data(), frames, out.data());
    EXPECT_EQ(n, frames * plan.frameBytes());
    return out.substr(0, n);
}

TEST(OutputPlan, EncodesReadFramesIntoOutputBytes) {
    sndlift::OutputRequest all, second, raw;
    second.channel = 1;
    raw.order = sndlift::ByteOrder::Host;

    // 16-bit: little-endian whatever the host; the second channel alone.
    const std::string s16 = bytesOf<int16_t>({0x0102, -2, 0x7F00, 0x0055});
    EXPECT_EQ(encode(planOutput(facts(Coding::Linear, 2, 2), all), s16, 2),
              std::string("\x02\x01\xFE\xFF\x00\x7F\x55\x00", 8));
    // The two frames are (0x0102, -2) and (0x7F00, 0x0055), so channel 1 gives -2 as FE FF and
    // 0x0055 as 55 00.
    EXPECT_EQ(encode(planOutput(facts(Coding::Linear, 2, 2), second), s16, 2), std::string("\xFE\xFF\x55\x00", 4));
    // Host order leaves 16-bit samples as they lie in memory, so this holds on hosts of either
    // byte order.
    EXPECT_EQ(encode(planOutput(facts(Coding::Linear, 2, 2), raw), s16, 2), s16);
    sndlift::OutputRequest big;
    big.order = sndlift::ByteOrder::Big;
    EXPECT_EQ(encode(planOutput(facts(Coding::Linear, 2, 2), big), s16, 2),
              std::string("\x01\x02\xFF\xFE\x7F\x00\x00\x55", 8));
    // The sample sits in 32 bits as 00123456. The sign byte is dropped and the other three go out
    // from the highest down.
    EXPECT_EQ(encode(planOutput(facts(Coding::Linear, 3, 1), big), bytesOf<int32_t>({0x123456}), 1),
              std::string("\x12\x34\x56", 3));

    // 24-bit samples, read sign-extended, written in three bytes.
    const std::string s24 = bytesOf<int32_t>({-1, 0x123456, -0x800000});
    // The lowest 24-bit value, -0x800000, is FF800000 when sign-extended, and its low three bytes
    // written lowest first are 00 00 80.
    EXPECT_EQ(encode(planOutput(facts(Coding::Linear, 3, 1), all), s24, 3),
              std::string("\xFF\xFF\xFF\x56\x34\x12\x00\x00\x80", 9));
    if (std::endian::native == std::endian::little) {
        EXPECT_EQ(encode(planOutput(facts(Coding::Linear, 3, 1), raw), s24, 3),
                  std::string("\xFF\xFF\xFF\x56\x34\x12\x00\x00\x80", 9));
    }

    // 32-bit.
    const std::string s32 = bytesOf<int32_t>({0x11223344, -0x7FFFFFFF - 1});
    // The second sample is the lowest 32-bit value, written as a difference because its magnitude
    // does not fit an int literal.
    EXPECT_EQ(encode(planOutput(facts(Coding::Linear, 4, 2), second), s32, 1), std::string("\x00\x00\x00\x80", 4));

    // Signed 8-bit samples become WAV's unsigned ones.
    const std::string s8("\x80\xFF\x00\x7F", 4);
    // The shift is by 128: -128 (80) becomes 00, -1 (FF) becomes 7F, 0 becomes 80 and 127 (7F)
    // becomes FF.
    EXPECT_EQ(encode(planOutput(facts(Coding::Linear, 1, 1), all), s8, 4), std::string("\x00\x7F\x80\xFF", 4));

    // Companded codes pass as they are; one of three channels.
    sndlift::OutputRequest third;
    third.channel = 2;
    // The frames are "abc" and "def", so index 2 picks c and f.
    EXPECT_EQ(encode(planOutput(facts(Coding::MuLaw, 1, 3), third), "abcdef", 2), "cf");
    EXPECT_EQ(encode(planOutput(facts(Coding::ALaw, 1, 2), all), "abcd", 2), "abcd");
}

TEST(OutputPlan, EncodesInPlace) {
    // The output never overtakes the input, so one buffer serves both.
    std::vector<int32_t> s24 = {1, 2, 3, 4};
    const auto plan = planOutput(facts(Coding::Linear, 3, 2), {});
    // Sample i is read from byte 4 * i and written at byte 3 * i, so going upwards a write does
    // not reach a sample still to be read. The 16 bytes read become 12.
    const std::size_t n = sndlift::encodeFrames(plan, s24.data(), 2, s24.data());
    ASSERT_EQ(n, 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s24.data()), n),
              std::string("\x01\0\0\x02\0\0\x03\0\0\x04\0\0", 12));
}

}  // namespace

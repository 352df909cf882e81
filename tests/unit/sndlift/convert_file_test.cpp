// The stored-sample transfer: channel extraction, byte-order correction,
// coding conversion, and the frame count that decides success.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ulaw_tables/pcm2ulaw.h"
#include "engine/ulaw_tables/ulaw_tables.h"
#include "run_state_support.h"
#include "sndlift.h"
#include "test_support.h"

namespace {

// Each test describes a stored-sample input, runs copySamples over it and compares the result code
// and every output byte with an expectation worked out separately. CopySamples::run carries the
// facts of an Input into a job, opens streams over the given data and collects what was written.
// The helpers make samples whose position shows in their value, so a lost, doubled or misplaced
// sample changes the output. Cases are lists of values in Input's field order, and fields left off
// the end keep their defaults.
struct Transfer {
    int result;
    std::string out;
};

// Header facts and options of one transfer, in this order.
struct Input {
    // samptype is the size of a sample in bytes, and sampcount counts frames, that is samples per
    // channel: 12000 with two channels of 2 bytes means 48000 bytes of data.
    int chancount = 1, samptype = 2, sampcount = 0;
    // "01" is least significant byte first, the order of the output; "10" is the reverse and calls
    // for an exchange.
    const char* inporder = "01";
    // chanoutOpt 0 or 1 picks the first or second channel and 2 keeps all. sizeoutOpt 0 keeps the
    // coding, 1 gives mu-law and 2 gives 16-bit samples.
    int chanoutOpt = 2, sizeoutOpt = 0;
    int isAlaw = 0;
    long long dataBytes = -1;  // the data's size when the input's size is known
};

class CopySamples : public ::testing::Test {
protected:
    // Transfers `data` as the stored samples of a file described by `in`,
    // with the working values ConvertFile would set.
    static Transfer run(const Input& in, std::string data) {
        ts::FileState file;
        file.chancount = in.chancount;
        file.samptype = in.samptype;
        file.sampcount = in.sampcount;
        file.inporder = in.inporder;
        file.chanoutOpt = in.chanoutOpt;
        file.sizeoutOpt = in.sizeoutOpt;
        file.isAlaw = in.isAlaw;
        ts::TestJob test(file);
        // Set on the job itself, since it is no part of the FileState the job is built from.
        test.job.dataBytes = in.dataBytes;
        test.openStreams(data);
        Transfer t;
        // The transfer has to be over before the streams are closed, because closing is what
        // yields the bytes written.
        t.result = copySamples(test.job, "out.wav");
        t.out = test.closeStreams();
        return t;
    }
};

// Values past the 16-bit range wrap round: ramp(12000, 7, 11) would end at 131996 and holds 924
// there instead.
std::vector<int> ramp(int n, int start, int step) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(static_cast<int16_t>(start + i * step));
    return v;
}

// Interleaves per-channel sample lists into frames.
std::vector<int> interleave(const std::vector<std::vector<int>>& chans) {
    // The first list sets the number of frames, so there must be at least one list and none
    // shorter than the first.
    std::vector<int> v;
    for (size_t i = 0; i < chans[0].size(); ++i)
        for (const auto& c : chans) v.push_back(c[i]);
    return v;
}

// Since 7 is odd, any 256 bytes in a row take every value once, so the codes used below reach
// every entry of a 256-entry table.
std::string bytes(int n, int seed) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + seed) & 0xFF));
    return s;
}

// With three channels, a block of 16384 bytes holds 2730 frames and 4 bytes of the next, so the
// third channel's sample of that frame comes with the following block. Picking one channel must
// carry its place in the frame across that edge.
TEST_F(CopySamples, ByteOrderAndChannels16Bit) {
    // 12000 frames: blocks of 16384 bytes do not end on a frame of 6 bytes.
    const auto a = ramp(12000, -30000, 5), b = ramp(12000, 100, -3), c = ramp(12000, 7, 11);
    struct Case {
        const char* what;
        Input in;
        std::string data, expected;
    };
    // Asking for the second channel of a mono file gives its only channel, not an empty output.
    const Case cases[] = {
        {"stereo 10 to WAV order", {2, 2, 12000, "10"}, ts::be16(interleave({a, b})), ts::le16(interleave({a, b}))},
        {"stereo 01 unchanged", {2, 2, 12000, "01"}, ts::le16(interleave({a, b})), ts::le16(interleave({a, b}))},
        {"odd order text is exchanged", {1, 2, 12000, "1"}, ts::be16(a), ts::le16(a)},
        {"first of two", {2, 2, 12000, "01", 0}, ts::le16(interleave({a, b})), ts::le16(a)},
        {"second of two, swapped", {2, 2, 12000, "10", 1}, ts::be16(interleave({a, b})), ts::le16(b)},
        {"mono with -c 2 keeps the channel", {1, 2, 12000, "01", 1}, ts::le16(a), ts::le16(a)},
        {"all of three", {3, 2, 12000, "10", 2}, ts::be16(interleave({a, b, c})), ts::le16(interleave({a, b, c}))},
        {"first of three", {3, 2, 12000, "01", 0}, ts::le16(interleave({a, b, c})), ts::le16(a)},
        {"second of three", {3, 2, 12000, "10", 1}, ts::be16(interleave({a, b, c})), ts::le16(b)},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        const Transfer t = run(cs.in, cs.data);
        EXPECT_EQ(t.result, 0);
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes rather than tens of
        // thousands of bytes.
        EXPECT_TRUE(t.out == cs.expected) << "output differs (" << t.out.size() << " vs " << cs.expected.size()
                                          << " bytes)";
    }
}

TEST_F(CopySamples, CodingConversions) {
    // The ramps start at the lowest and the highest 16-bit value, so both ends of the range are
    // converted.
    const auto a = ramp(9000, -32768, 7), b = ramp(9000, 32767, -5);
    const std::string codes = bytes(2 * 9000, 3);
    std::string ulawOfA, ulawOfB, linFirst, linAll, alawLin, alawUlaw;
    // The expectation uses the same conversion function sample by sample, so the test is about
    // what the transfer feeds it, not about the mu-law values themselves.
    for (int v : a) ulawOfA.push_back(static_cast<char>(pcm2ulaw(v)));
    for (int v : b) ulawOfB.push_back(static_cast<char>(pcm2ulaw(v)));
    for (size_t i = 0; i < codes.size(); ++i) {
        const auto code = static_cast<unsigned char>(codes[i]);
        // In stereo data of one byte per sample, the even positions are the first channel.
        if (i % 2 == 0) linFirst += ts::le16({ulaw2pcm[code]});
        linAll += ts::le16({ulaw2pcm[code]});
        alawLin += ts::le16({alaw2pcm[code]});
        alawUlaw.push_back(static_cast<char>(alaw2ulaw[code]));
    }
    struct Case {
        const char* what;
        Input in;
        std::string data, expected;
    };
    // The same 18000 codes serve as 9000 stereo frames or as 18000 mono ones. Asking for 16-bit
    // output of 16-bit input leaves the coding alone but still puts the bytes in output order.
    const Case cases[] = {
        {"16-bit 10 to mu-law", {1, 2, 9000, "10", 2, 1}, ts::be16(a), ulawOfA},
        {"16-bit 01 to mu-law", {1, 2, 9000, "01", 2, 1}, ts::le16(a), ulawOfA},
        {"second channel to mu-law", {2, 2, 9000, "10", 1, 1}, ts::be16(interleave({a, b})), ulawOfB},
        {"16-bit with -p unchanged coding", {1, 2, 9000, "10", 2, 2}, ts::be16(a), ts::le16(a)},
        {"mu-law stereo, first channel, to 16-bit", {2, 1, 9000, "1", 0, 2}, codes, linFirst},
        {"mu-law stereo to 16-bit", {2, 1, 9000, " ", 2, 2}, codes, linAll},
        {"mu-law with -u unchanged", {2, 1, 9000, " ", 2, 1}, codes, codes},
        {"A-law kept", {1, 1, 18000, " ", 2, 0, 1}, codes, codes},
        {"A-law to 16-bit", {1, 1, 18000, " ", 2, 2, 1}, codes, alawLin},
        {"A-law to mu-law", {1, 1, 18000, " ", 2, 1, 1}, codes, alawUlaw},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        const Transfer t = run(cs.in, cs.data);
        EXPECT_EQ(t.result, 0);
        EXPECT_TRUE(t.out == cs.expected) << "output differs (" << t.out.size() << " vs " << cs.expected.size()
                                          << " bytes)";
    }
}

TEST_F(CopySamples, WideSamplesMoveWhole) {
    // 3-byte samples: stereo frames of 6 bytes, which do not divide 16384.
    const int frames = 7001;
    std::string left, right, data;
    for (int i = 0; i < frames; ++i) {
        // The seeds are 100 apart, so the two samples of a frame differ and a mixed-up channel
        // shows.
        const std::string l = bytes(3, i), r = bytes(3, i + 100);
        left += l;
        right += r;
        data += l + r;
    }
    // Each whole frame is 6 bytes and 16384 leaves 4 over, so a block ends inside the second
    // sample.
    EXPECT_EQ(run({2, 3, frames, "01", 2}, data).out, data);
    const Transfer first = run({2, 3, frames, "01", 0}, data);
    EXPECT_EQ(first.result, 0) << "every frame was counted";
    EXPECT_TRUE(first.out == left);
    const Transfer second = run({2, 3, frames, "012", 1}, data);
    EXPECT_EQ(second.result, 0);
    EXPECT_TRUE(second.out == right);
    // Most significant byte first: every 3-byte sample turned round whole.
    std::string reversed = right;
    // Turning three bytes round moves only the outer two: 01 02 03 becomes 03 02 01.
    for (size_t i = 0; i + 2 < reversed.size(); i += 3) std::swap(reversed[i], reversed[i + 2]);
    const Transfer third = run({2, 3, frames, "10", 1}, data);
    EXPECT_EQ(third.result, 0);
    EXPECT_TRUE(third.out == reversed);
}

TEST_F(CopySamples, FrameCountDecidesTheResult) {
    const std::string d20000 = bytes(20000, 1);
    struct Case {
        const char* what;
        Input in;
        std::string data;
        int result;
        // Bytes written, not frames: 8000 frames of 2 bytes make 16000.
        size_t written;
    };
    // The result is 1 only where the data ends before the promised count: 12000 frames need 24000
    // bytes and 20000 are there. What was read is still written. The count of 8192 frames is
    // exactly one block of 16384 bytes, so the transfer must stop on a block's edge.
    const Case cases[] = {
        // Where the data's size is not known, the header's count is the promise kept.
        {"8000 frames promised over 10000", {1, 2, 8000, "01"}, d20000, 0, 16000},
        {"8192 frames promised: the rest is dropped", {1, 2, 8192, "01"}, d20000, 0, 16384},
        {"all 10000 frames", {1, 2, 10000, "01"}, d20000, 0, 20000},
        {"data ends early", {1, 2, 12000, "01"}, d20000, 1, 20000},
        {"no data at all", {1, 2, 10, "01"}, std::string(), 1, 0},
        {"mono mu-law 3 blocks", {1, 1, 20000, " "}, d20000, 0, 20000},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        const Transfer t = run(cs.in, cs.data);
        EXPECT_EQ(t.result, cs.result);
        // The size is checked first, and a mismatch ends the test before the contents are
        // compared.
        ASSERT_EQ(t.out.size(), cs.written);
        EXPECT_TRUE(t.out == cs.data.substr(0, cs.written));
    }
}

TEST_F(CopySamples, IncompleteLastFrameIsDropped) {
    // The count corrected from a file size of 2001 data bytes is 1000; the
    // odd byte is half a sample, which no output can hold.
    const auto a = ramp(1000, 1, 300);
    // One byte after 1000 whole samples gives the 2001 bytes named in the next call.
    std::string data = ts::be16(a) + "Z";
    const Transfer t = run({1, 2, 1000, "10", 2, 0, 0, 2001}, data);
    EXPECT_EQ(t.result, 0);
    EXPECT_TRUE(t.out == ts::le16(a));

    // Stereo 16-bit ending in half a frame: the whole frames; the first
    // channel alone keeps its sample of the last frame, which is complete.
    const auto l = ramp(500, 3, 9), r = ramp(500, -3, -9);
    // The added sample belongs to the first channel of frame 501, whose second channel is missing.
    data = ts::be16(interleave({l, r})) + ts::be16({0x1234});
    const long long size = static_cast<long long>(data.size());
    const Transfer all = run({2, 2, 500, "10", 2, 0, 0, size}, data);
    EXPECT_EQ(all.result, 0);
    EXPECT_TRUE(all.out == ts::le16(interleave({l, r})));
    // With the data's size known, the header's 500 does not cap the output: the first channel
    // yields 501 samples.
    const Transfer first = run({2, 2, 500, "10", 0, 0, 0, size}, data);
    EXPECT_EQ(first.result, 0);
    EXPECT_TRUE(first.out == ts::le16(l) + ts::le16({0x1234}));
    // The second channel has no sample in the cut frame and so ends at 500.
    const Transfer second = run({2, 2, 500, "10", 1, 0, 0, size}, data);
    EXPECT_TRUE(second.out == ts::le16(r));
    // 3-byte samples: a frame larger than a block, cut inside it.
    std::string wide;
    // The low two bytes hold the sample's number, so all 9000 samples differ and a shift by one
    // shows.
    for (int i = 0; i < 9000; ++i) wide += std::string{static_cast<char>(i), static_cast<char>(i >> 8), '\x7f'};
    // 9000 channels of 3 bytes make a frame of 27000 bytes, which has to be gathered from more
    // than one block of 16384. The stream holds 100 bytes beyond the stated size.
    const Transfer frame = run({9000, 3, 1, "012", 2, 0, 0, 27000}, wide + wide.substr(0, 100));
    EXPECT_EQ(frame.result, 0);
    EXPECT_TRUE(frame.out == wide) << "one frame of 27000 bytes, the piece of the next dropped";
}


}  // namespace

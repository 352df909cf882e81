// The decoded-sample writer: layouts, codings, byte order and its buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/ulaw_tables/pcm2ulaw.h"
#include "engine/ulaw_tables/ulaw_tables.h"
#include "run_state_support.h"
#include "shorten_x/shorten.h"
#include "sndlift.h"

namespace {

using Conversion = ts::FileState;

// A one-channel file of `samptype`-byte samples (A-law when `isAlaw`),
// converted with -u (sizeoutOpt 1), -p (2) or as it is (0).
Conversion conversion(int samptype, int sizeoutOpt = 0, int isAlaw = 0, const char* hostOrder = "01") {
    Conversion c;
    c.samptype = samptype;
    // 0 leaves the samples as they are, 1 asks for mu-law and 2 for 16-bit output; the tables
    // below combine it with samptype and isAlaw to reach each output form.
    c.sizeoutOpt = sizeoutOpt;
    c.isAlaw = isAlaw;
    // With "01" the 16-bit output goes out low byte first, with "10" high byte first: the sample
    // 0x1234 is then written as 12 34.
    c.hostOrder = hostOrder;
    return c;
}

// The file a test writes, and the writer of its stream; new ones for every
// stream.
std::optional<ts::TestJob> test;
// Both stay alive after written() returns, so a test can still look at the buffer sizes that the
// last call left behind.
std::optional<SampleWriter> writer;

// What one fwrite_type call of a new stream's writer writes for these channels.
std::string written(const Conversion& s, unsigned type, std::vector<std::vector<int32_t>> channels) {
    // The writer is built from test->job, so it goes before emplace destroys that job; the other
    // order would leave it tied to a job that is gone.
    writer.reset();
    test.emplace(s);
    test->openStreams("");
    writer.emplace(test->job);
    // The rows point into the by-value parameter, so whatever the writer does to its samples, the
    // caller's tables stay as they were.
    std::vector<int32_t*> rows;
    for (auto& c : channels) rows.push_back(c.data());
    // The first channel's length counts for all of them: there must be at least one channel, and
    // none may be shorter than the first. One empty channel gives a count of 0.
    writer->fwrite_type(rows.data(), type, static_cast<int>(channels.size()), static_cast<int>(channels[0].size()));
    return test->closeStreams();
}

// The expected 16-bit output, low byte first. Only the low 16 bits count, so -1 becomes FF FF and
// 4464 (0x1170) becomes 70 11.
std::string le16(const std::vector<int>& v) {
    std::string s;
    for (int x : v) {
        s.push_back(static_cast<char>(x & 0xFF));
        s.push_back(static_cast<char>((x >> 8) & 0xFF));
    }
    return s;
}

// The expected 8-bit output: each value is cut to its low 8 bits, so 302 becomes 46.
std::string bytes(const std::vector<int>& v) {
    std::string s;
    for (int x : v) s.push_back(static_cast<char>(x));
    return s;
}

TEST(ShortenWriter, Layouts) {
    // Channel c holds 100 c + i at position i.
    auto block = [](int chans) {
        std::vector<std::vector<int32_t>> ch(static_cast<size_t>(chans));
        for (int c = 0; c < chans; ++c)
            for (int i = 0; i < 3; ++i) ch[static_cast<size_t>(c)].push_back(100 * c + i);
        return ch;
    };
    // chanout 0 picks the first channel, 1 the second, and 2 interleaves all of them position by
    // position: two channels give 0, 100, then 1, 101. A 100 at the start of the samples therefore
    // shows that the second channel was taken.
    struct Case {
        int chans, chanout;
        std::vector<int> samples;
    } cases[] = {
        {1, 0, {0, 1, 2}},
        {1, 2, {0, 1, 2}},
        {2, 0, {0, 1, 2}},
        {2, 1, {100, 101, 102}},
        {2, 2, {0, 100, 1, 101, 2, 102}},
        {3, 2, {0, 100, 200, 1, 101, 201, 2, 102, 202}},
        {4, 2, {0, 100, 200, 300, 1, 101, 201, 301, 2, 102, 202, 302}},
        {4, 1, {100, 101, 102}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chans << " channels, chanout " << c.chanout);
        Conversion s;
        s.chancount = c.chans;
        s.chanoutOpt = c.chanout;
        EXPECT_EQ(written(s, ST_S16_A, block(c.chans)), le16(c.samples));
        // The same layout again with one byte per sample; the values above 255, such as 300, also
        // show that the low byte is kept.
        s.samptype = 1;
        EXPECT_EQ(written(s, ST_S8, block(c.chans)), bytes(c.samples));
    }
    // An empty block writes nothing.
    EXPECT_EQ(written(Conversion{}, ST_S16_A, {{}}), "");
}

TEST(ShortenWriter, EveryTypeInEveryOutputSize) {
    const Conversion mulaw8 = conversion(1);     // mu-law file, no options
    const Conversion mulawTo16 = conversion(1, 2);  // mu-law file with -p
    const Conversion pcm16 = conversion(2);      // 16-bit file, no options
    const Conversion pcmToUlaw = conversion(2, 1);  // 16-bit file with -u
    const Conversion alaw8 = conversion(1, 0, 1);      // A-law file, no options
    const Conversion alawTo16 = conversion(1, 2, 1);
    const Conversion alawToUlaw = conversion(1, 1, 1);
    const Conversion swapped16 = conversion(2, 0, 0, "10");
    const Conversion mulawSwapped = conversion(1, 2, 0, "10");
    const Conversion mulaw8Swapped = conversion(1, 0, 0, "10");

    // 16-bit values of some mu-law codes: -u must give the codes back.
    std::vector<int32_t> grid;
    std::vector<int> gridCodes;
    // Code 127 is left out on purpose: 127 and 255 both decode to 0, and 0 encodes back to 255
    // only, so 127 could not survive the round trip.
    for (int c : {0, 1, 17, 100, 126, 128, 129, 200, 254, 255}) {
        grid.push_back(ulaw2pcm[static_cast<size_t>(c)]);
        gridCodes.push_back(c);
    }
    std::vector<int32_t> gridUnsigned;   // the same 16-bit patterns, as types 4 and 6 carry them
    // For example -32124, the value of code 0, becomes 33412.
    for (int32_t v : grid) gridUnsigned.push_back(v & 0xFFFF);

    struct Case {
        const char* name;
        Conversion setup;
        unsigned type;
        std::vector<int32_t> values;
        std::string bytes;
    };
    // The expected values follow from a few rules. 16-bit samples keep their low 16 bits: 70000 -
    // 65536 = 4464. Signed 8-bit samples are multiplied by 256, so 127 gives 32512; unsigned ones
    // lose 128 first, so 255 gives 32512 too. Linear mu-law goes through the code: 4095 is code
    // 128, which stands for 32124. The A-law byte given as 0xD5 - 256 is the same byte read as
    // signed, and must find the same table entry.
    const std::vector<Case> cases = {
        {"codes, 8-bit", mulaw8, ST_ULAW_RANK, {0, 127, 255, 77}, bytes({0, 127, 255, 77})},
        {"codes to 16 bits", mulawTo16, ST_ULAW_RANK2, {0, 127, 255, 128}, le16({-32124, 0, 0, 32124})},
        {"codes to 16 bits, other order", mulawSwapped, ST_ULAW_RANK, {0}, std::string("\x82\x84", 2)},
        {"codes under a 16-bit header", pcm16, ST_ULAW_RANK, {0, 128}, le16({-32124, 32124})},
        {"codes, 8-bit, never exchanged", mulaw8Swapped, ST_ULAW_RANK, {1, 2}, bytes({1, 2})},
        {"linear mu-law", mulaw8, ST_ULAW_LIN, {0, 1, -1, 4095, -4096}, bytes({255, 254, 126, 128, 0})},
        {"linear mu-law to 16 bits", mulawTo16, ST_ULAW_LIN, {0, 1, -1, 4095, -4096},
         le16({0, 8, -8, 32124, -32124})},
        {"16-bit, cut to 16 bits", pcm16, ST_S16_A, {70000, -1, 4464}, le16({4464, -1, 4464})},
        {"16-bit, other order", swapped16, ST_S16_B, {0x1234}, "\x12\x34"},
        {"16-bit unsigned as stored", pcm16, ST_U16_A, {32773}, le16({32773})},
        {"16-bit to mu-law", pcmToUlaw, ST_S16_A, grid, bytes(gridCodes)},
        {"16-bit B to mu-law", pcmToUlaw, ST_S16_B, grid, bytes(gridCodes)},
        {"16-bit unsigned to mu-law", pcmToUlaw, ST_U16_B, gridUnsigned, bytes(gridCodes)},
        {"16-bit stream under a mu-law header", mulaw8, ST_U16_A, gridUnsigned, bytes(gridCodes)},
        {"8-bit, low 8 bits", mulaw8, ST_S8, {300, -1}, bytes({44, 255})},
        {"signed 8-bit to 16 bits", mulawTo16, ST_S8, {-128, 1, 127, 0}, le16({-32768, 256, 32512, 0})},
        {"unsigned 8-bit to 16 bits", mulawTo16, ST_U8, {0, 128, 255}, le16({-32768, 0, 32512})},
        {"signed 8-bit under a 16-bit header", pcm16, ST_S8, {-1}, le16({-256})},
        {"unsigned 8-bit with -u on a 16-bit file", pcmToUlaw, ST_U8, {128, 0}, bytes({255, 0})},
        {"A-law bytes as they are", alaw8, ST_U8, {0x55, 0xD5}, bytes({0x55, 0xD5})},
        {"A-law bytes to 16 bits", alawTo16, ST_U8, {0x55, 0xD5}, le16({alaw2pcm[0x55], alaw2pcm[0xD5]})},
        {"A-law bytes to mu-law", alawToUlaw, ST_S8, {0x55, 0xD5 - 256}, bytes({alaw2ulaw[0x55], alaw2ulaw[0xD5]})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ts::TestJob file(c.setup);
        // The check and the writer have to agree: a combination that is written correctly below
        // must not be refused here. The 1 matches the header's channel count.
        EXPECT_EQ(writer_refuses(file.job, c.type, 1), 0);
        EXPECT_EQ(written(c.setup, c.type, {c.values}), c.bytes);
    }
}

TEST(ShortenWriter, RefusesWhatTheOutputCannotHold) {
    struct Case {
        Conversion setup;
        unsigned type;
        // The stream's own channel count. The headers here all give 1, so the first four cases are
        // refused for their type or sample size and only the last for its channels.
        uint32_t channels;
        const char* line;
    } cases[] = {
        {conversion(1, 0, 1), ST_ULAW_RANK, 1, "Unable to convert Shorten sample type 0 to 8-bit A-law\n"},
        {conversion(1, 0, 1), ST_ULAW_LIN, 1, "Unable to convert Shorten sample type 7 to 8-bit A-law\n"},
        {conversion(1, 0, 1), ST_S16_A, 1, "Unable to convert Shorten sample type 3 to 8-bit A-law\n"},
        {conversion(4), ST_S16_A, 1, "Unable to convert Shorten sample type 3 to 4-byte samples\n"},
        {conversion(2), ST_S16_A, 2, "Shorten stream holds 2 channels where the header gives 1\n"},
    };
    for (const auto& c : cases) {
        ts::TestJob file(c.setup);
        ::testing::internal::CaptureStdout();
        const int refused = writer_refuses(file.job, c.type, c.channels);
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(out, c.line);
    }
}

TEST(ShortenWriter, BuffersGrowToTheExactNeed) {
    Conversion stereo;
    stereo.chancount = 2;
    auto block = [](int chans, int n) {
        std::vector<std::vector<int32_t>> ch(static_cast<size_t>(chans));
        // Position i of channel c holds i * chans + c, so the interleaved output simply counts 0,
        // 1, 2 and a lost or repeated sample shows up at once.
        for (int c = 0; c < chans; ++c)
            for (int i = 0; i < n; ++i) ch[static_cast<size_t>(c)].push_back(i * chans + c);
        return ch;
    };
    auto sequence = [](int n) {
        std::vector<int> v;
        for (int i = 0; i < n; ++i) v.push_back(i);
        return v;
    };
    // 2 x 4096 x 2 bytes fit the initial halves exactly.
    EXPECT_EQ(written(stereo, ST_S16_A, block(2, 4096)), le16(sequence(8192)));
    // Two halves of 16384 bytes.
    EXPECT_EQ(test->buffers.outbuf.size(), 32768u);
    EXPECT_EQ(writer->nwritebuf, 16384u);

    // One position more: one block of twice the need.
    EXPECT_EQ(written(stereo, ST_S16_A, block(2, 4097)), le16(sequence(8194)));
    // The need is 2 x 4097 x 2 = 16388 bytes, and the block holds it twice.
    EXPECT_EQ(test->buffers.outbuf.size(), 32776u);
    EXPECT_EQ(writer->nwritebuf, 16388u);
    // Growing may move the buffer, so the writer's pointer must follow it to the new start.
    EXPECT_EQ(writer->writebuf, test->buffers.outbuf.data());

    // The need counts every channel of the stream, selected or not.
    Conversion firstOfFour;
    firstOfFour.chancount = 4;
    firstOfFour.chanoutOpt = 0;
    // Four channels of 2100 samples need 16800 bytes, more than a half of 16384, although the one
    // selected channel fills only 4200.
    const std::string out = written(firstOfFour, ST_S16_A, block(4, 2100));
    EXPECT_EQ(out.size(), 4200u);
    EXPECT_EQ(writer->nwritebuf, 16800u);

    // A new stream starts again from halves of 16384 bytes of the buffer.
    writer.emplace(test->job);
    // The job is the one whose last writer had grown to 16800; the new writer must not take over
    // that size.
    EXPECT_EQ(writer->nwritebuf, 16384u);
    EXPECT_EQ(writer->writebuf, test->buffers.outbuf.data());
}

// A write that falls short (a full disk) ends the run with one line.
TEST(ShortenWriter, WriteFailuresEndTheRun) {
    struct Case {
        unsigned type;
        int count;
        bool ends;
    } cases[] = {
        {ST_S16_A, 10, true},
        // An unknown type writes nothing: a failed write unless the block is empty.
        {9, 10, true},
        {9, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.count);
        ts::TestJob file;
        SampleWriter w(file.job);
        // Opening /dev/full succeeds, but writing to it fails for lack of space. The stream is set
        // after the writer is built, so the writer has to take fpout from the job when it writes.
        file.job.fpout = std::fopen("/dev/full", "wb");
        // Without this the 20 bytes would wait in the stdio buffer, the write would count as done,
        // and the error would appear only at fclose.
        std::setvbuf(file.job.fpout, nullptr, _IONBF, 0);
        std::vector<int32_t> v(static_cast<size_t>(c.count), 1);
        int32_t* rows[] = {v.data()};
        bool ended = false;
        ::testing::internal::CaptureStdout();
        // The fatal end arrives as an exception, so the capture and the stream can still be closed
        // below on either path.
        try {
            w.fwrite_type(rows, c.type, 1, c.count);
        } catch (const FatalExit& e) {
            ended = e.status == 1;
        }
        const std::string printed = ::testing::internal::GetCapturedStdout();
        std::fclose(file.job.fpout);
        // The job outlives this line and must not keep a pointer to a closed stream.
        file.job.fpout = nullptr;
        EXPECT_EQ(ended, c.ends);
        EXPECT_EQ(printed, c.ends ? "failure writing uncompressed data\n" : "");
    }
}

}  // namespace

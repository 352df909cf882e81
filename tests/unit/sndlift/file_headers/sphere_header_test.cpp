// The SPHERE header reader: classification of the input, the fields it
// takes, its messages, and the sample count corrected from the file size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "run_state_support.h"
#include "sndlift.h"
#include "test_support.h"

namespace {

using Fields = std::vector<std::string>;

// Builds small SPHERE files, passes them to readSphHeader and checks its result, its printed
// message, the facts it stored and where it left the input. The result is 1 for a usable header, 0
// for input that is not taken as SPHERE, and -1 for input that is refused. The fixture's read()
// stores the bytes in a temporary directory, closes the input of the previous call and captures
// standard output, so one test can run many files through the same job. That shared job also lets
// tests see whether values survive from one file to the next.
const Fields kStereo16 = {"channel_count -i 2", "sample_count -i 1000", "sample_rate -i 16000",
                          "sample_n_bytes -i 2", "sample_byte_format -s2 10", "sample_coding -s3 pcm"};

class SphereHeader : public ::testing::Test {
protected:
    FileJob& job() { return test.job; }
    // The header's facts under the names the conversion's rules use.
    std::string inporder() { return job().facts.byteOrder.empty() ? " " : job().facts.byteOrder; }
    // A-law and mu-law both have samptype 1, so only the coding tells them apart.
    int isAlaw() { return job().facts.coding == sndlift::Coding::ALaw ? 1 : 0; }
    // Linear samples count here only when they are one byte wide; wider linear PCM gives 0.
    int isLinear8() { return job().samptype() == 1 && job().facts.coding == sndlift::Coding::Linear ? 1 : 0; }
    // Reads the header of `bytes` stored as a file; `out` gets what was printed.
    int read(const std::string& bytes, std::string& out, const std::string& name = "in.sph") {
        const std::string path = dir / name;
        ts::writeFile(path, bytes);
        // The job outlives a single call, so the stream left open by an earlier read is closed
        // here, and the pointer cleared, before readSphHeader opens the next file.
        if (job().fpin) std::fclose(job().fpin);
        job().fpin = nullptr;
        ::testing::internal::CaptureStdout();
        const int r = readSphHeader(job(), path);
        std::fflush(stdout);
        out = ::testing::internal::GetCapturedStdout();
        // Kept because the expected messages end in or contain the path, which lies in a temporary
        // directory.
        lastPath = path;
        return r;
    }
    // The offset of the input's next byte (bytes read ahead included).
    long position() { return job().fpin ? static_cast<long>(inputOffset(job())) : -2; }
    ts::TestJob test;
    ts::TempDir dir;
    std::string lastPath;
};

TEST_F(SphereHeader, NotSphereFilesAreRewoundWithoutAMessage) {
    const std::string header = ts::sphereHeader(kStereo16);
    // The decision needs the first two lines complete. "NIST_1A", its line feed and a
    // seven-character length make 15 bytes, which is still not SPHERE; the line feed after them
    // makes 16, and from there a short file is refused with a message instead (see
    // HeaderLongerThanTheFile).
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"first line alone", "NIST_1A\n"},
        {"header length line cut short", "NIST_1A\n   1024"},
        {"no line feed after NIST_1A", "NIST_1A   1024\n" + std::string(100, 'a')},
        {"small header with its 4 data bytes", ts::sphereHeader(kStereo16, 512) + "abcd"},
        {"other magic", "NIST_1B" + header.substr(7) + std::string(100, 'a')},
        {"plain text", std::string(5000, 'q')},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        std::string out;
        // A marker value that none of the inputs contains, so a reader that stored or cleared the
        // field before deciding would be noticed.
        job().facts.channels = 77;  // fields keep what they held
        EXPECT_EQ(read(bytes, out), 0);
        EXPECT_EQ(out, "");
        // Back at offset 0, whatever was read to classify the input is available again.
        EXPECT_EQ(position(), 0);
        EXPECT_EQ(job().chancount(), 77);
    }
}

TEST_F(SphereHeader, SmallestSphereFileHasFourDataBytes) {
    std::string out;
    const Fields f = {"channel_count -i 1", "sample_count -i 2", "sample_rate -i 8000", "sample_coding -s3 pcm",
                      "sample_byte_format -s2 01"};
    // The 1024-byte header and 4 data bytes make 1028 bytes. Two mono 16-bit samples fill those 4
    // bytes exactly, so no size warning is due.
    EXPECT_EQ(read(ts::sphereFile(f, "abcd"), out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(position(), 1024);
    EXPECT_FALSE(job().doshorten());
    EXPECT_EQ(job().sampcount(), 2);
}

// samptype is also the number of bytes per sample in these cases, and the test relies on that to
// size the data. inporder is a single space where the header gives no byte order.
struct FieldCase {
    const char* what;
    Fields fields;
    int samptype, chancount, sampcount, samprate;
    const char* inporder;
};

TEST_F(SphereHeader, FieldsTakenFromTheirLines) {
    // A line whose value can't be read leaves the earlier value standing: channel_count 3 followed
    // by x stays 3, and a rate of type -r does not replace 8000. Where the coding is missing or
    // unknown, sample_n_bytes decides: 1 gives mu-law, 2 and 3 give linear samples of that width.
    const FieldCase cases[] = {
        {"stereo pcm 10", kStereo16, 2, 2, 1000, 16000, "10"},
        {"coding with a compression note",
         {"channel_count -i 1", "sample_count -i 500", "sample_rate -i 8000", "sample_byte_format -s2 01",
          "sample_coding -s26 pcm,embedded-shorten-v2.00"},
         2, 1, 500, 8000, "01"},
        {"mu-law needs no byte format",
         {"channel_count -i 1", "sample_count -i 1000", "sample_rate -i 8000", "sample_coding -s4 ulaw"},
         1, 1, 1000, 8000, " "},
        {"unknown coding, 1 byte: taken as mu-law",
         {"channel_count -i 1", "sample_count -i 1000", "sample_rate -i 8000", "sample_n_bytes -i 1",
          "sample_coding -s6 linear"},
         1, 1, 1000, 8000, " "},
        {"no coding, 2 bytes: pcm",
         {"channel_count -i 1", "sample_count -i 1000", "sample_rate -i 8000", "sample_n_bytes -i 2",
          "sample_byte_format -s2 01"},
         2, 1, 1000, 8000, "01"},
        {"coding line without a value falls back to the sample size",
         {"channel_count -i 1", "sample_count -i 1000", "sample_rate -i 8000", "sample_n_bytes -i 3",
          "sample_coding -s0"},
         3, 1, 1000, 8000, " "},
        {"byte format of 4-byte samples kept whole, any declared length",
         {"channel_count -i 1", "sample_count -i 1000", "sample_rate -i 8000", "sample_n_bytes -i 4",
          "sample_byte_format -s4 1032"},
         4, 1, 1000, 8000, "1032"},
        {"byte format of 2-byte samples cut to two characters",
         {"channel_count -i 1", "sample_count -i 1000", "sample_rate -i 8000", "sample_n_bytes -i 2",
          "sample_byte_format -s4 1032"},
         2, 1, 1000, 8000, "10"},
        {"numbers given with a string type",
         {"channel_count -s1 2", "sample_count -s4 1000", "sample_rate -s5 16000", "sample_n_bytes -s1 2",
          "sample_byte_format -s2 01"},
         2, 2, 1000, 16000, "01"},
        {"pcm of 1, 3 and 4 bytes is linear of that width",
         {"channel_count -i 1", "sample_count -i 1000", "sample_rate -i 8000", "sample_n_bytes -i 3",
          "sample_byte_format -s3 210", "sample_coding -s3 pcm"},
         3, 1, 1000, 8000, "210"},
        {"pcm with a sample size outside 1 to 4 is 16-bit",
         {"channel_count -i 1", "sample_count -i 1000", "sample_rate -i 8000", "sample_n_bytes -i 8",
          "sample_byte_format -s2 10", "sample_coding -s3 pcm"},
         2, 1, 1000, 8000, "10"},
        {"A-law is 1-byte whatever sample_n_bytes says",
         {"channel_count -i 1", "sample_count -i 1000", "sample_rate -i 8000", "sample_n_bytes -i 2",
          "sample_coding -s4 alaw"},
         1, 1, 1000, 8000, " "},
        {"lines ending in CR LF",
         {"channel_count -i 1\r", "sample_count -i 1000\r", "sample_rate -i 8000\r", "sample_n_bytes -i 2\r",
          "sample_byte_format -s2 10\r", "sample_coding -s3 pcm\r"},
         2, 1, 1000, 8000, "10"},
        {"last readable value counts, unknown names ignored",
         {"channel_count -i 3", "channel_count -i x", "sample_count -i 1000", "sample_rate -i 8000",
          "sample_rate -r 44100.0", "sample_byte_format -s3 011", "sample_byte_format -s2 01",
          "sample_count_total -i 5", "sample_n_bytes -i 2"},
         2, 3, 1000, 8000, "01"},
        {"a value beyond int is overridden by a later readable one; an unused size may be anything",
         {"channel_count -i 1", "sample_count -i 99999999999", "sample_count -i 1000", "sample_rate -i 8000",
          "sample_n_bytes -i 99999999999", "sample_coding -s4 ulaw"},
         1, 1, 1000, 8000, " "},
        {"field names are case-sensitive",
         {"Channel_count -i 5", "channel_count -i 1", "sample_count -i 1000", "sample_rate -i 8000",
          "sample_coding -s4 ULAW", "sample_n_bytes -i 1"},
         1, 1, 1000, 8000, " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        // The data matches the header exactly, for example 2 * 1000 * 2 = 4000 bytes for the
        // stereo case, so that the size check neither prints a warning nor changes the count. The
        // width is the expected one and not sample_n_bytes: A-law with a declared size of 2 gets
        // 1000 bytes.
        const int bytes = c.chancount * c.sampcount * c.samptype;
        ASSERT_EQ(read(ts::sphereFile(c.fields, std::string(static_cast<size_t>(bytes), 'd')), out), 1);
        EXPECT_EQ(out, "");
        EXPECT_EQ(job().samptype(), c.samptype);
        EXPECT_EQ(job().chancount(), c.chancount);
        EXPECT_EQ(job().sampcount(), c.sampcount);
        EXPECT_EQ(job().samprate(), c.samprate);
        EXPECT_EQ(inporder(), std::string(c.inporder));
        // The input is left on the first data byte, so a caller can go on reading samples at once.
        EXPECT_EQ(position(), 1024);
    }
}

TEST_F(SphereHeader, UnusableHeaders) {
    // These refusals give only the path, with no reason after it, unlike those for damaged header
    // text.
    const std::string msg = "Incomplete/unusable sphere header in ";
    struct Case {
        const char* what;
        Fields fields;
        bool message;
    };
    // Several numbers would look harmless if they were narrowed before being checked. 4294967297
    // is 2^32 + 1 and would become a sample size of 1, and 65536 * 65536 is 2^32, a frame size of
    // 0 in 32 bits. The ranges must therefore be tested on the wide values. A missing byte order
    // is refused for 16-bit pcm, though mu-law does without one.
    const Case cases[] = {
        {"channel count 0",
         {"channel_count -i 0", "sample_count -i 10", "sample_rate -i 8000", "sample_coding -s4 ulaw"}, true},
        {"no sample count", {"channel_count -i 1", "sample_rate -i 8000", "sample_coding -s4 ulaw"}, true},
        {"sample rate only as a real", {"channel_count -i 1", "sample_count -i 10", "sample_rate -r 8000",
                                        "sample_coding -s4 ulaw"}, true},
        {"no coding and no size", {"channel_count -i 1", "sample_count -i 10", "sample_rate -i 8000"}, true},
        {"pcm without byte format",
         {"channel_count -i 1", "sample_count -i 10", "sample_rate -i 8000", "sample_coding -s3 pcm"}, true},
        {"negative channel count",
         {"channel_count -i -2", "sample_count -i 10", "sample_rate -i 8000", "sample_coding -s4 ulaw"}, true},
        {"negative sample count",
         {"channel_count -i 1", "sample_count -i -10", "sample_rate -i 8000", "sample_coding -s4 ulaw"}, true},
        {"negative rate",
         {"channel_count -i 1", "sample_count -i 10", "sample_rate -i -8000", "sample_coding -s4 ulaw"}, true},
        {"data size beyond 2^60 bytes",
         {"channel_count -i 2147483647", "sample_count -i 1125899906842624", "sample_rate -i 8000",
          "sample_n_bytes -i 1"}, true},
        {"frame size over 32 bits",
         {"channel_count -i 65536", "sample_count -i 1", "sample_rate -i 8000", "sample_n_bytes -i 65536"}, true},
        {"channel count beyond int",
         {"channel_count -i 99999999999", "sample_count -i 10", "sample_rate -i 8000", "sample_coding -s4 ulaw"}, true},
        {"numeric field of a real type",
         {"channel_count -r 1", "sample_count -i 10", "sample_rate -i 8000", "sample_coding -s4 ulaw"}, true},
        {"rate beyond int", {"channel_count -i 1", "sample_count -i 10", "sample_rate -i 4294967296",
                             "sample_coding -s4 ulaw"}, true},
        {"sample size beyond int as the sample type",
         {"channel_count -i 1", "sample_count -i 10", "sample_rate -i 8000", "sample_n_bytes -i 4294967297"}, true},
        {"frame size beyond 64 bits",
         {"channel_count -i 99999999999", "sample_count -i 1", "sample_rate -i 8000", "sample_n_bytes -i 2147483647"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        // 100 data bytes keep the file longer than its header, so the refusal comes from the
        // fields and not from a short file.
        EXPECT_EQ(read(ts::sphereFile(c.fields, std::string(100, 'd')), out), -1);
        EXPECT_EQ(out, c.message ? msg + lastPath + "\n" : "");
    }
}

TEST_F(SphereHeader, DamagedHeaderTextIsRefusedWithItsReason) {
    std::string truncated = ts::sphereHeader({"channel_count -i 1", "sample_count -i 10"});
    // The replacement has the same eight characters in length, so the header keeps its size and
    // only the closing line is lost.
    truncated.replace(truncated.find("end_head"), 8, "end_hea ");
    // A NUL ends the header text before its end_head line.
    std::string nul = ts::sphereHeader({"channel_count -i 1", "sample_count -i 10", "sample_rate -i 8000",
                                        "sample_coding -s4 ulaw"});
    // Overwrites the first letter of the field name. The end_head line is still present further
    // on, but it lies behind the NUL and so does not count.
    nul[nul.find("sample_rate")] = '\0';
    std::string zeroLength = ts::sphereHeader({"channel_count -i 1"});
    // The length occupies the seven characters after the 8-byte first line; replacing exactly
    // those keeps the line feed at offset 15.
    zeroLength.replace(8, 7, "      0");
    std::string negativeLength = zeroLength;
    negativeLength.replace(8, 7, "    -50");
    std::string notDecimal = zeroLength;
    // Refused as a whole: reading only the leading digits would give a length of 1.
    notDecimal.replace(8, 7, "   1k24");
    const struct {
        const char* what;
        std::string header;
        const char* reason;
    } cases[] = {{"no end_head", truncated, "no end_head line"},
                 {"NUL before end_head", nul, "NUL byte before end_head"},
                 {"header length 0", zeroLength, "no end_head line"},
                 {"negative header length", negativeLength, "header length is not a decimal number"},
                 {"header length with a letter", notDecimal, "header length is not a decimal number"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        // The extra bytes bring the file past the header and its first 4 data bytes, so the damage
        // is reported and not a failed read.
        EXPECT_EQ(read(c.header + std::string(10, 'd'), out), -1);
        EXPECT_EQ(out, "Incomplete/unusable sphere header in " + lastPath + ": " + c.reason + "\n");
    }
}

TEST_F(SphereHeader, NulPaddingAfterEndHeadIsFine) {
    std::string h = ts::sphereHeader({"channel_count -i 1", "sample_count -i 4", "sample_rate -i 8000",
                                      "sample_coding -s4 ulaw"});
    // The 9 covers end_head and its line feed. All of the header after that becomes NUL, which is
    // harmless there, while a NUL before end_head is refused.
    const size_t end = h.find("end_head\n") + 9;
    std::fill(h.begin() + static_cast<long>(end), h.end(), '\0');
    std::string out;
    EXPECT_EQ(read(h + "abcd", out), 1);
    EXPECT_EQ(out, "");
}

TEST_F(SphereHeader, LongHeaders) {
    const Fields f = {"channel_count -i 1", "sample_count -i 4", "sample_rate -i 8000", "sample_coding -s4 ulaw"};
    // The lengths run from one slightly above the usual 1024 bytes to 40000, so the rest of the
    // header has to be fetched after the first read of 1028 bytes.
    for (int hdrlen : {2048, 20000, 40000}) {
        SCOPED_TRACE(hdrlen);
        std::string out;
        // A field placed beyond the first 1024 bytes is still read.
        Fields longer = f;
        // The comment line takes 15 + 1000 characters and a line feed, 1016 bytes. After the 16
        // bytes of the first two lines, the fields that matter start at offset 1032.
        longer.insert(longer.begin(), "comment -s1000 " + std::string(1000, 'c'));
        ASSERT_EQ(read(ts::sphereFile(longer, "wxyz", hdrlen), out), 1);
        EXPECT_EQ(out, "");
        EXPECT_EQ(position(), hdrlen);
        // The buffer may grow for a long header but must not end up below its working size.
        EXPECT_GE(test.buffers.inpbuf.size(), static_cast<size_t>(kWorkBufferSize));
        char data[5] = {};
        // Some data bytes may already have been read ahead with the header; readInput must deliver
        // them first and in order. The fifth element of data stays zero and ends the string for
        // the comparison.
        EXPECT_EQ(readInput(job(), data, 4), 4u);
        EXPECT_STREQ(data, "wxyz");
    }
}

TEST_F(SphereHeader, HeaderLongerThanTheFile) {
    const Fields f = {"channel_count -i 1", "sample_count -i 4", "sample_rate -i 8000", "sample_coding -s4 ulaw"};
    struct Case {
        int hdrlen;
        size_t keep;
    };
    // The file ends before header length + 4 bytes, also where it is shorter
    // than the first read of 1028 bytes: cut inside the header, or just after it.
    const Case cases[] = {{2048, 2051}, {2048, 1500}, {20000, 20003}, {2000000000, 3000}, {2048, 1000},
                          {1024, 1027}, {1024, 1024}, {1024, 300}, {1024, 50}, {1024, 16}, {512, 515}, {512, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hdrlen);
        // For the length of 2000000000 a 2048-byte header is built and only its length field is
        // changed, so no such amount of memory is needed.
        std::string bytes = ts::sphereFile(f, "", c.hdrlen > 40000 ? 2048 : c.hdrlen);
        char len[16];
        std::snprintf(len, sizeof len, "%7d", c.hdrlen);
        // Ten digits overflow the seven-character width, so the text grows by three bytes in that
        // case.
        bytes.replace(8, 7, len);
        // Cuts the file, or pads it with spaces, to the wanted size. 2051 is one byte short of the
        // 2052 that a 2048-byte header and 4 data bytes need.
        bytes.resize(c.keep, ' ');
        std::string out;
        EXPECT_EQ(read(bytes, out), -1);
        EXPECT_EQ(out, "Failed to read " + std::to_string(c.hdrlen) + " byte sphere header in " + lastPath + "\n");
        // The declared length is not believed until the file is known to hold it, so a huge value
        // costs no memory.
        EXPECT_EQ(test.buffers.inpbuf.size(), static_cast<size_t>(kWorkBufferSize)) << "nothing allocated for it";
    }
}

TEST_F(SphereHeader, SizeCorrection) {
    struct Case {
        const char* what;
        Fields fields;
        size_t dataBytes;
        bool warning;
        int sampcount;
    };
    // The corrected count is the data size divided by the frame size, rounded down: 4102 / 4 gives
    // 1025 and leaves 2 bytes over. 605 bytes of 6-byte frames give 100, the declared count, yet
    // the warning still appears because the sizes differ. 4294967396 is 2^32 + 100, so comparing
    // after a cut to 32 bits would find a match and miss the warning.
    const Case cases[] = {
        {"stereo 16-bit, 4100 bytes for 1000 frames", kStereo16, 4100, true, 1025},
        {"stereo 16-bit, 4102 bytes", kStereo16, 4102, true, 1025},
        {"stereo 16-bit, 3000 bytes", kStereo16, 3000, true, 750},
        {"stereo 16-bit, exact", kStereo16, 4000, false, 1000},
        {"mu-law takes 1 byte per sample whatever the size says",
         {"channel_count -i 1", "sample_count -i 100", "sample_rate -i 8000", "sample_n_bytes -i 2",
          "sample_coding -s4 ulaw"},
         100, false, 100},
        {"pcm of sample_n_bytes 1 takes 1 byte per sample",
         {"channel_count -i 1", "sample_count -i 100", "sample_rate -i 8000", "sample_n_bytes -i 1",
          "sample_coding -s3 pcm"},
         201, true, 201},
        {"3-byte stereo: whole frames counted",
         {"channel_count -i 2", "sample_count -i 100", "sample_rate -i 8000", "sample_n_bytes -i 3"},
         605, true, 100},
        {"a count beyond 32 bits is corrected like any other",
         {"channel_count -i 1", "sample_count -i 4294967396", "sample_rate -i 8000", "sample_coding -s4 ulaw"},
         100, true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        ASSERT_EQ(read(ts::sphereFile(c.fields, std::string(c.dataBytes, 'd')), out), 1);
        // The warning names the size of the whole file, header included: 4100 data bytes are
        // reported as 5124.
        const std::string warning = "Warning: file size (" + std::to_string(1024 + c.dataBytes) +
                                    ") contradicts header in " + lastPath + "\n";
        EXPECT_EQ(out, c.warning ? warning : "");
        EXPECT_EQ(job().sampcount(), c.sampcount);
        // Finding the file size must not move the input away from the first data byte.
        EXPECT_EQ(position(), 1024);
    }
}

TEST_F(SphereHeader, ShortenStreamIsNotComparedWithTheFileSize) {
    Fields f = kStereo16;
    // The coding is the last entry of kStereo16, so a field added after it there would be the one
    // replaced here.
    f.back() = "sample_coding -s26 pcm,embedded-shorten-v2.00";
    std::string out;
    // Only 24 bytes follow the header, where 1000 uncompressed stereo frames would take 4000. The
    // declared count has to stand, since the compressed size says nothing about it.
    ASSERT_EQ(read(ts::sphereFile(f, "ajkg" + std::string(20, 'z')), out), 1);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(job().doshorten());
    EXPECT_EQ(job().sampcount(), 1000);
    EXPECT_EQ(position(), 1024) << "left on the ajkg";

    // A compressed file with an incomplete header is unusable all the same.
    ASSERT_EQ(read(ts::sphereFile({"channel_count -i 1", "sample_rate -i 8000"}, "ajkg" + std::string(20, 'z')), out),
              -1);
    EXPECT_EQ(out, "Incomplete/unusable sphere header in " + lastPath + "\n");
}

TEST_F(SphereHeader, NoValueCarriesOverFromAnEarlierFile) {
    std::string out;
    // The first file sets two channels, 16-bit samples and byte order 10. The second has no byte
    // format line, so a leftover order would show as 10 and not as a space.
    ASSERT_EQ(read(ts::sphereFile(kStereo16, std::string(4000, 'd')), out), 1);
    const Fields ulaw = {"channel_count -i 1", "sample_count -i 10", "sample_rate -i 8000", "sample_coding -s4 ulaw"};
    ASSERT_EQ(read(ts::sphereFile(ulaw, std::string(10, 'd')), out), 1);
    EXPECT_EQ(job().samptype(), 1);
    EXPECT_EQ(inporder(), std::string(" "));
    EXPECT_EQ(isAlaw(), 0);
}

TEST_F(SphereHeader, CodingOfOneByteSamples) {
    // One-byte samples are mu-law unless the coding names A-law or linear PCM;
    // a Shorten stream's own type tells its samples, which decode to 16 bits,
    // or to 8 bits in a file of 1-byte pcm samples (as those stored do).
    const struct {
        // coding and bytes are whole header lines. data holds what precedes the ten filler bytes,
        // either nothing or the ajkg that marks a Shorten stream.
        const char* what;
        std::string coding, bytes, data;
        int samptype, isAlaw, isLinear8;
    } cases[] = {
        {"A-law", "sample_coding -s4 alaw", "sample_n_bytes -i 1", "", 1, 1, 0},
        {"A-law, sample_n_bytes 2", "sample_coding -s4 alaw", "sample_n_bytes -i 2", "", 1, 1, 0},
        {"mu-law, sample_n_bytes 2", "sample_coding -s4 ulaw", "sample_n_bytes -i 2", "", 1, 0, 0},
        {"no coding line", "comment -s1 x", "sample_n_bytes -i 1", "", 1, 0, 0},
        {"unknown coding", "sample_coding -s6 linear", "sample_n_bytes -i 1", "", 1, 0, 0},
        {"8-bit pcm", "sample_coding -s3 pcm", "sample_n_bytes -i 1", "", 1, 0, 1},
        {"8-bit pcm, Shorten", "sample_coding -s26 pcm,embedded-shorten-v2.00", "sample_n_bytes -i 1", "ajkg", 1, 0,
         1},
        {"24-bit pcm, Shorten", "sample_coding -s26 pcm,embedded-shorten-v2.00", "sample_n_bytes -i 3", "ajkg", 2, 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        const Fields f = {"channel_count -i 1", "sample_count -i 10", "sample_rate -i 8000", c.bytes, c.coding};
        // Ten filler bytes are exactly ten mono one-byte samples. With ajkg in front there are 14
        // bytes, which is fine because a Shorten stream is not measured against the count.
        ASSERT_EQ(read(ts::sphereFile(f, c.data + std::string(10, 'd')), out), 1);
        EXPECT_EQ(job().samptype(), c.samptype);
        EXPECT_EQ(isAlaw(), c.isAlaw);
        EXPECT_EQ(isLinear8(), c.isLinear8);
    }
}

TEST_F(SphereHeader, MissingAndDirectoryInputs) {
    std::string out;
    ::testing::internal::CaptureStdout();
    // Called directly because read() would create the file first.
    EXPECT_EQ(readSphHeader(job(), dir / "nope.sph"), -1);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unable to open input file " + (dir / "nope.sph") + "\n");
    EXPECT_EQ(job().fpin, nullptr);

    ts::makeDirs(dir / "sub");
    ::testing::internal::CaptureStdout();
    // On Linux, opening a directory for reading with fopen can succeed and only the reads fail, so
    // a check for a null stream alone is not enough. The message is the same as for a missing
    // file, and fpin must be null afterwards.
    EXPECT_EQ(readSphHeader(job(), dir / "sub"), -1);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unable to open input file " + (dir / "sub") + "\n");
    EXPECT_EQ(job().fpin, nullptr);
}

}  // namespace

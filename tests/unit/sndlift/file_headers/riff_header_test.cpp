// The WAV header written ahead of converted samples, and the size fields
// rewritten once the transfer knows how much data it wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "run_state_support.h"
#include "sndlift.h"

namespace {

// Writes WAV headers into a temporary file through writeRIFFHeader, reads the bytes back and
// compares them with worked values. set() replaces the job's state but carries the same output
// stream over, and written() returns what the stream holds and leaves it at its end. A test
// therefore calls set(), then the header writer, then perhaps writes data and calls
// rewriteRIFFSizes, and inspects the result through hex(), le16() and le32(). The last test checks
// by themselves the two routines that store integers in a given byte order.
class RiffHeader : public ::testing::Test {
protected:
    void SetUp() override {
        test.emplace();
        job().fpout = std::tmpfile();
        ASSERT_NE(job().fpout, nullptr);
    }
    void TearDown() override { test.reset(); }
    FileJob& job() { return test->job; }
    // Everything written to the output so far.
    std::string written() {
        std::fflush(job().fpout);
        // The position is taken as the length, so the stream must stand at its end when this is
        // called.
        const long end = std::ftell(job().fpout);
        std::string s(static_cast<size_t>(end), '\0');
        std::rewind(job().fpout);
        EXPECT_EQ(std::fread(s.data(), 1, s.size(), job().fpout), s.size());
        // C requires a repositioning call between reading and writing on an update stream, and
        // later writes must append.
        std::fseek(job().fpout, 0, SEEK_END);
        return s;
    }
    // The file's facts and the options the header is written for (sample
    // sizes beyond any coding included, to show how the fields wrap); the
    // output stream is kept.
    void set(int chancount, int chanoutOpt, int samptype, int samprate, long long sampcount, int isAlaw = 0,
             int sizeoutOpt = 0) {
        // emplace() below destroys the old TestJob, so the stream is taken out of it first and
        // handed to the new one afterwards.
        std::FILE* out = job().fpout;
        job().fpout = nullptr;
        ts::FileState f;
        f.chancount = chancount;
        f.chanoutOpt = chanoutOpt;
        f.samptype = samptype;
        f.samprate = samprate;
        f.sampcount = static_cast<int>(sampcount);
        f.isAlaw = isAlaw;
        f.sizeoutOpt = sizeoutOpt;
        test.emplace(f);
        job().fpout = out;
    }
    std::optional<ts::TestJob> test;
};

// Gives lowercase pairs separated by single spaces, with no space in front; empty input gives an
// empty string.
std::string hex(const std::string& bytes) {
    std::string s;
    // Exactly fits a space, two digits and the terminator. The loop's unsigned char keeps a byte
    // such as 0x80 from being sign-extended to more digits.
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%s%02x", s.empty() ? "" : " ", c);
        s += b;
    }
    return s;
}

// Needs at + 3 to be inside the string. Each byte is widened to unsigned before its shift, because
// a top byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t le32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
uint16_t le16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

TEST_F(RiffHeader, PcmStereoExample) {
    set(2, 2, 2, 16000, 1000);
    // 1000 frames of 2 channels at 2 bytes make 4000 data bytes (a0 0f), the RIFF size is 4000 +
    // 36 = 4036 (c4 0f), and the byte rate is 16000 * 4 = 64000 (00 fa).
    EXPECT_EQ(writeRIFFHeader(job()), 44);
    EXPECT_EQ(hex(written()),
              "52 49 46 46 c4 0f 00 00 57 41 56 45 66 6d 74 20 10 00 00 00 01 00 02 00 80 3e 00 00 00 fa 00 00 "
              "04 00 10 00 64 61 74 61 a0 0f 00 00");
}

TEST_F(RiffHeader, MulawMonoExample) {
    set(1, 1, 1, 8000, 8000);
    // The form for mu-law has an 18-byte fmt chunk and a 12-byte fact chunk, 14 bytes more than
    // PCM's 44, so the RIFF size is 8000 + 50 = 8050 (72 1f).
    EXPECT_EQ(writeRIFFHeader(job()), 58);
    EXPECT_EQ(hex(written()),
              "52 49 46 46 72 1f 00 00 57 41 56 45 66 6d 74 20 12 00 00 00 07 00 01 00 40 1f 00 00 40 1f 00 00 "
              "01 00 08 00 00 00 66 61 63 74 04 00 00 00 40 1f 00 00 64 61 74 61 40 1f 00 00");
}

// chanoutOpt 0 or 1 picks one channel of several, and 2 keeps them all, even 5. sizeoutOpt 0 keeps
// the coding, 1 asks for mu-law and 2 for 16-bit.
struct FormCase {
    const char* what;
    int chancount, chanoutOpt, samptype, isAlaw, sizeoutOpt;
    int len, tag, channels, align, bits;
};

TEST_F(RiffHeader, FormFollowsTheWorkingValues) {
    const FormCase cases[] = {
        {"first channel of stereo", 2, 0, 2, 0, 0, 44, 1, 1, 2, 16},
        {"second channel of stereo", 2, 1, 2, 0, 0, 44, 1, 1, 2, 16},
        {"16-bit to mu-law", 2, 2, 2, 0, 1, 58, 7, 2, 2, 8},
        {"mu-law to 16-bit", 1, 1, 1, 0, 2, 44, 1, 1, 2, 16},
        {"3-byte samples", 2, 2, 3, 0, 0, 44, 1, 2, 6, 24},
        {"4-byte samples", 1, 1, 4, 0, 0, 44, 1, 1, 4, 32},
        {"A-law kept", 1, 1, 1, 1, 0, 58, 6, 1, 1, 8},
        {"A-law to mu-law", 1, 1, 1, 1, 1, 58, 7, 1, 1, 8},
        {"A-law to 16-bit", 1, 1, 1, 1, 2, 44, 1, 1, 2, 16},
        {"all of 5 channels", 5, 2, 2, 0, 0, 44, 1, 5, 10, 16},
        {"second of 5 channels", 5, 1, 2, 0, 0, 44, 1, 1, 2, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty file, since written() returns everything from the start. The
        // new stream must be in place before set(), which carries it over.
        std::fclose(job().fpout);
        job().fpout = std::tmpfile();
        set(c.chancount, c.chanoutOpt, c.samptype, 8000, 100, c.isAlaw, c.sizeoutOpt);
        EXPECT_EQ(writeRIFFHeader(job()), c.len);
        const std::string h = written();
        ASSERT_EQ(h.size(), static_cast<size_t>(c.len));
        EXPECT_EQ(le16(h, 20), c.tag);
        EXPECT_EQ(le16(h, 22), c.channels);
        EXPECT_EQ(le32(h, 24), 8000u);
        EXPECT_EQ(le32(h, 28), 8000u * static_cast<uint32_t>(c.align));
        EXPECT_EQ(le16(h, 32), c.align);
        EXPECT_EQ(le16(h, 34), c.bits);
        const uint32_t data = 100u * static_cast<uint32_t>(c.align);
        // The data size is the last field of both header forms, so it is found from the header's
        // length.
        EXPECT_EQ(le32(h, static_cast<size_t>(c.len) - 4), data);
        EXPECT_EQ(le32(h, 4), data + static_cast<uint32_t>(c.len) - 8);
        if (c.len == 58) {
            // The fact chunk counts samples per channel: the stereo mu-law case has 200 data bytes
            // but still 100 here.
            EXPECT_EQ(le32(h, 46), 100u);
        }
    }
}

TEST_F(RiffHeader, DerivedFieldsWrapInThirtyTwoBits) {
    // A very high rate or a very wide sample: the byte rate and the bit count
    // wrap as 32-bit (and 16-bit) fields do, without undefined arithmetic.
    set(2, 2, 2, 2000000000, 1);
    writeRIFFHeader(job());
    // 8000000000 less 2^32 leaves 3705032704 in the field.
    EXPECT_EQ(le32(written(), 28), static_cast<uint32_t>(4ull * 2000000000ull));
    std::fclose(job().fpout);
    job().fpout = std::tmpfile();
    set(1, 1, 300000000, 8000, 1);
    writeRIFFHeader(job());
    // 2400000000 bits keep only their low 16 bits, which are 6144.
    EXPECT_EQ(le16(written(), 34), static_cast<uint16_t>(300000000u * 8u));
}

TEST_F(RiffHeader, RewriteBringsSizesInLineWithTheData) {
    struct Case {
        const char* what;
        int samptype;
        long long written;
        uint32_t riff, data, fact;
    };
    // The RIFF size is the data plus the header less 8: 1000 + 36 = 1036, and 700 + 50 = 750. For
    // 4003 bytes it is 4039 plus the pad, 4040, while the data size stays odd. The fact count is
    // 700 / 2 channels = 350.
    const Case cases[] = {
        {"pcm data ran short", 2, 1000, 1036, 1000, 0},
        // An odd data size: the RIFF size counts the pad byte that follows the data.
        {"pcm data ran long", 2, 4003, 4040, 4003, 0},
        {"mu-law data ran short", 1, 700, 750, 700, 350},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::fclose(job().fpout);
        job().fpout = std::tmpfile();
        set(2, 2, c.samptype, 16000, 1000);
        const int len = writeRIFFHeader(job());
        const std::string data(static_cast<size_t>(c.written), 'x');
        std::fwrite(data.data(), 1, data.size(), job().fpout);
        rewriteRIFFSizes(job(), c.written);
        const std::string f = written();
        ASSERT_EQ(f.size(), static_cast<size_t>(len + c.written)) << "the rewrite adds nothing";
        EXPECT_EQ(le32(f, 4), c.riff);
        EXPECT_EQ(le32(f, static_cast<size_t>(len) - 4), c.data);
        if (len == 58) {
            EXPECT_EQ(le32(f, 46), c.fact);
        }
        EXPECT_EQ(f.substr(static_cast<size_t>(len)), data);
        // Appending after the rewrite continues at the end.
        std::fputc('y', job().fpout);
        EXPECT_EQ(written().back(), 'y');
    }
}

TEST_F(RiffHeader, RewriteLeavesAnAccurateHeaderAlone) {
    set(1, 1, 2, 8000, 10);
    writeRIFFHeader(job());
    // Ten mono 16-bit samples are 20 bytes, just what the header already declares.
    std::fwrite("01234567890123456789", 1, 20, job().fpout);
    const std::string before = written();
    rewriteRIFFSizes(job(), 20);
    EXPECT_EQ(written(), before);
}

// "01" stores the least significant byte first, "10" the most significant first.
TEST(FieldWriters, StoreInTheNamedOrder) {
    unsigned char b[4];
    copylong(0x01020304, b, "01");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), std::string("\x04\x03\x02\x01", 4));
    copylong(0x01020304, b, "10");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), std::string("\x01\x02\x03\x04", 4));
    copyshort(0x10203, b, "01");  // cut to 16 bits
    EXPECT_EQ(b[0], 0x03);
    EXPECT_EQ(b[1], 0x02);
    copyshort(0x0102, b, "10");
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[1], 0x02);
}

}  // namespace

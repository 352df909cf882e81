// The pieces of sndlift-cat that need no SPHERE file: MD5, ranges, the
// command line, and the FLAC writer checked by the flac tools.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cat_options.h"
#include "flac_writer.h"
#include "md5.h"
#include "platform.h"
#include "range.h"
#include "test_support.h"

namespace {

// Hashes the whole text with one update call, which makes it the reference for the test that feeds
// the same bytes in pieces and for the checksum stored in a FLAC file.
std::string md5Hex(const std::string& text) {
    sndcat::Md5 md5;
    md5.update(text.data(), text.size());
    return md5.finishHex();
}

// MD5 appends one 0x80 byte, zeros and an 8-byte length, filling up to a multiple of 64. 55 bytes
// therefore still fit in one block (55 + 1 + 8 = 64), 56 spill into a second, and 64 leave a block
// that holds padding alone.
TEST(CatMd5, KnownDigests) {
    // RFC 1321's test suite, and lengths around the 56-byte padding limit
    // (those digests from Python's hashlib).
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
    };
    for (const auto& [text, digest] : cases) EXPECT_EQ(md5Hex(text), digest) << text.size() << " bytes";
}

// The two cuts split 300 bytes into three updates, so partly filled blocks are carried from one
// call to the next. Empty pieces occur too: cuts 0 and 0 give two empty updates before the full
// text, and cuts 126 and 300 leave the last one empty. The fixed seed keeps the bytes the same on
// every run.
TEST(CatMd5, PiecesGiveTheDigestOfTheWhole) {
    std::string text(300, '\0');
    std::mt19937 rng(7);
    for (auto& c : text) c = static_cast<char>(rng());
    const std::string whole = md5Hex(text);
    for (std::size_t cut1 = 0; cut1 <= text.size(); cut1 += 7) {
        for (std::size_t cut2 = cut1; cut2 <= text.size(); cut2 += 29) {
            sndcat::Md5 md5;
            md5.update(text.data(), cut1);
            md5.update(text.data() + cut1, cut2 - cut1);
            md5.update(text.data() + cut2, text.size() - cut2);
            ASSERT_EQ(md5.finishHex(), whole) << cut1 << " " << cut2;
        }
    }
    // One large update this time: 1000000 bytes are exactly 15625 blocks of 64, so nothing but
    // padding is left for the final block.
    EXPECT_EQ(md5Hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

// One row of the range table. `seconds` selects how the bounds in `text` are read, and `rate`
// matters only when a parsed range is turned into frames. A negative `start` marks text that must
// be refused; `end` is not looked at in such rows.
struct RangeCase {
    const char* text;
    bool seconds;
    std::int64_t rate;
    std::int64_t start;  // frames; -1 for an error
    std::int64_t end;    // frames; -1 for an open end
};

TEST(CatRange, ParsesAndRoundsToTheNearestFrame) {
    const RangeCase cases[] = {
        {"0:8000", false, 16000, 0, 8000},
        {":8000", false, 16000, 0, 8000},
        {"100:", false, 16000, 100, -1},
        {":", false, 16000, 0, -1},
        {"5:5", false, 8000, 5, 5},
        {"12.5:", true, 16000, 200000, -1},
        {"1:2", true, 8000, 8000, 16000},
        {".5:1.", true, 3, 2, 3},                // 1.5 frames rounds up, a half upward
        {"0.0000625:", true, 8000, 1, -1},       // half a frame rounds up
        {":0.00006249", true, 8000, 0, 0},       // just under half rounds down
        {"0.1:0.3", true, 11025, 1103, 3308},    // 1102.5 -> 1103, 3307.5 -> 3308
        {"0.33333333333333333:", true, 3, 1, -1},   // 18 digits, the most a bound may have
        {"3600:", true, 16000, 57600000, -1},
        // exponents as %g and %e write them
        {"1e1:1.1e1", true, 16000, 160000, 176000},
        {"1e-05:", true, 100000, 1, -1},
        {"1E+02:", true, 8000, 800000, -1},
        {"1.5E-1:2.00e-01", true, 8000, 1200, 1600},
        {"1e3:", true, 16000, 16000000, -1},
        {"6.25e-5:", true, 8000, 1, -1},               // half a frame, exactly
        {"0.0000000000000001e2:", true, 8000, 0, -1},  // 18 decimals after the exponent
        // errors
        {"8000", false, 16000, -1, 0},
        {"1.5:2", false, 16000, -1, 0},   // frames are whole numbers
        {"-1:2", false, 16000, -1, 0},
        {"2:1", false, 16000, -1, 0},     // ends before it starts
        {"1.25:1.2", true, 16000, -1, 0},
        {"1e3:", false, 16000, -1, 0},   // frames take no exponent
        {"1e:", true, 16000, -1, 0},
        {"e1:", true, 16000, -1, 0},
        {".e1:", true, 16000, -1, 0},
        {"1e+:", true, 16000, -1, 0},
        {"1e1.5:", true, 16000, -1, 0},
        {"1e1e1:", true, 16000, -1, 0},
        {"1e--1:", true, 16000, -1, 0},
        {"1e1000:", true, 16000, -1, 0},
        {"1e18:", true, 16000, -1, 0},                 // a 19th digit
        {"1e-19:", true, 16000, -1, 0},                // a 19th decimal
        {"2e1:1e1", true, 16000, -1, 0},               // ends before it starts
        {"1..2:", true, 16000, -1, 0},
        {".:", true, 16000, -1, 0},
        {"1:2:3", false, 16000, -1, 0},
        {"1234567890123456789:", false, 16000, -1, 0},  // beyond 18 digits
    };
    // Each row goes through two steps: parsing, which knows the unit but not the rate, then
    // resolving against the rate. "12.5:" at 16000 thus becomes frame 12.5 * 16000 = 200000 with
    // an open end.
    for (const auto& c : cases) {
        std::string error;
        auto parsed = sndcat::parseRange(c.text, c.seconds, error);
        if (c.start < 0) {
            // A refusal has two parts: no range comes back, and the error text is filled in. There
            // is nothing to resolve afterwards, hence the `continue`.
            EXPECT_FALSE(parsed) << c.text;
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        // Has to be an ASSERT, because the next statement dereferences the result. A failure here
        // ends the test, leaving the later rows unchecked.
        ASSERT_TRUE(parsed) << c.text << ": " << error;
        const auto range = sndcat::resolveRange(*parsed, c.rate);
        EXPECT_EQ(range.start, c.start) << c.text;
        // An absent end is mapped to -1 so that it can be compared with the table's mark for an
        // open range.
        EXPECT_EQ(range.end.value_or(-1), c.end) << c.text;
    }
}

// One line summing up what the command line asked for, or "error: ...".
std::string summary(const std::vector<std::string>& args) {
    std::string error;
    auto opt = sndcat::parseCatOptions(args, error);
    // The message is dropped and the bare word returned, so the table checks that a command line
    // is refused, not how the refusal is worded.
    if (!opt) return "error";
    using M = sndcat::CatOptions::Mode;
    std::string s = opt->mode == M::Info ? "info" : opt->mode == M::Help ? "help" : opt->mode == M::Version ? "version" : "convert";
    s += opt->format == sndcat::OutputFormat::Wav ? " wav" : opt->format == sndcat::OutputFormat::Raw ? " raw" : " flac";
    // The level is written for every format, which is why rows without FLAC also show "l5", the
    // value they get when no -l is given.
    s += " l" + std::to_string(opt->flacLevel);
    s += opt->coding == sndcat::SampleCoding::Same ? "" : opt->coding == sndcat::SampleCoding::Linear16 ? " p" : " u";
    // Channel 0 stands for no selection and adds nothing. The parts come in the order of these
    // statements, not of the arguments: "-pqc 3" yields "p c3 q".
    if (opt->channel) s += " c" + std::to_string(opt->channel);
    // Shows just the unit of the range, t for seconds and s for frames. The bounds themselves are
    // covered by the range tests.
    if (opt->range) s += opt->range->seconds ? " t" : " s";
    if (!opt->output.empty()) s += " o=" + opt->output;
    if (opt->quiet) s += " q";
    if (opt->md5) s += " md5";
    for (const auto& f : opt->files) s += " [" + f + "]";
    return s;
}

TEST(CatOptions, CommandLines) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"x.sph"}, "convert wav l5 [x.sph]"},
        {{"-"}, "convert wav l5 [-]"},
        {{"-f", "raw", "-p", "-c", "1", "x.sph"}, "convert raw l5 p c1 [x.sph]"},
        {{"-fflac", "-l8", "-c2", "-q", "x.sph"}, "convert flac l8 c2 q [x.sph]"},
        {{"-pqc", "3", "x.sph"}, "convert wav l5 p c3 q [x.sph]"},   // grouped letters, argument in the next word
        {{"x.sph", "-o", "out.wav", "-u"}, "convert wav l5 u o=out.wav [x.sph]"},  // options after the file
        {{"-t", "12.5:", "x.sph"}, "convert wav l5 t [x.sph]"},
        {{"-s", ":8000", "--", "-x.sph"}, "convert wav l5 s [-x.sph]"},
        {{"-o", "-", "x.sph"}, "convert wav l5 o=- [x.sph]"},
        {{"--info", "a.sph", "b.sph"}, "info wav l5 [a.sph] [b.sph]"},
        {{"--info", "--md5", "-"}, "info wav l5 md5 [-]"},
        {{"-h"}, "help wav l5"},
        {{"--help", "-z"}, "help wav l5"},
        {{"--version"}, "version wav l5"},
        // usage errors
        {{}, "error"},
        {{"a.sph", "b.sph"}, "error"},
        {{"-z", "x.sph"}, "error"},
        {{"--frobnicate", "x.sph"}, "error"},
        {{"-f", "mp3", "x.sph"}, "error"},
        {{"-f"}, "error"},
        {{"-c", "0", "x.sph"}, "error"},
        {{"-c", "1x", "x.sph"}, "error"},
        {{"-l", "9", "-f", "flac", "x.sph"}, "error"},
        {{"-l", "5", "x.sph"}, "error"},           // a level without FLAC
        {{"-p", "-u", "x.sph"}, "error"},
        {{"-f", "flac", "-u", "x.sph"}, "error"},  // FLAC holds linear samples
        {{"-t", "1:2", "-s", "1:2", "x.sph"}, "error"},
        {{"-t", "2:1", "x.sph"}, "error"},
        {{"-o", "", "x.sph"}, "error"},
        {{"--info"}, "error"},
        {{"--info", "-p", "x.sph"}, "error"},
        {{"--md5", "x.sph"}, "error"},
    };
    for (const auto& [args, expected] : cases) {
        std::string joined;
        // Quotes around each argument keep an empty one visible in a failure message, as in the
        // row with -o and ''.
        for (const auto& a : args) joined += "'" + a + "' ";
        EXPECT_EQ(summary(args), expected) << joined;
    }
}

std::string readAll(int fd) {
    std::string s;
    // The descriptor was just written through, so its position must go back to the start before
    // anything can be read.
    pio::seekTo(fd, 0);
    char buf[65536];
    // The loop stops at zero or a negative result before the cast, so a failed read cannot turn
    // into a huge length.
    for (std::ptrdiff_t n; (n = pio::readSome(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
}

// Encodes `samples` and returns the FLAC file's bytes.
std::string encodeFlac(const std::vector<std::int32_t>& samples, sndcat::FlacFormat format, std::size_t piece) {
    int fd = pio::openScratchFile();
    // EXPECT rather than ASSERT, since GoogleTest's fatal assertions can be used only in functions
    // returning void.
    EXPECT_GE(fd, 0);
    {
        // The inner scope destroys the writer before the file is read back and its descriptor
        // closed.
        sndcat::FlacWriter writer(fd, format);
        // Feeds the encoder in pieces of at most `piece` frames; 4097 frames in pieces of 1000
        // make four full writes and one of 97. With zero frames nothing is written and only
        // `finish` runs. `samples` must hold frames * channels values.
        for (std::size_t at = 0; at < format.frames;) {
            std::size_t n = std::min<std::size_t>(piece, format.frames - at);
            // Samples are interleaved, so a frame index is multiplied by the channel count to find
            // its first value, while the length passed stays in frames.
            writer.write(samples.data() + at * format.channels, n);
            at += n;
        }
        writer.finish();
    }
    std::string bytes = readAll(fd);
    pio::closeFd(fd);
    return bytes;
}

// Checks the writer from outside: flac must accept the file and decode it to the samples that went
// in, and metaflac must report the same properties and checksum. The cases vary depth, channels
// and level, and include a stream with no frames.
TEST(CatFlacWriter, FlacDecodesTheSamplesAndAgreesOnTheirMd5) {
    if (!SNDLIFT_HAVE_FLAC) GTEST_SKIP() << "built without libFLAC (the Windows cross build has none)";
    REQUIRE_TOOL("flac");
    REQUIRE_TOOL("metaflac");
    struct Case {
        unsigned channels, bits, rate;
        std::uint64_t frames;
        int level;
    };
    const Case cases[] = {
        {1, 16, 16000, 20000, 5}, {2, 16, 8000, 4097, 0}, {3, 24, 48000, 1000, 8},
        {1, 8, 8000, 777, 2},     {2, 16, 16000, 0, 5},   {1, 32, 44100, 300, 5},
    };
    std::mt19937 rng(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + "ch " + std::to_string(c.bits) + "-bit " +
                     std::to_string(c.frames) + " frames");
        // The range of a signed sample, -32768 to 32767 for 16 bits. The shift is done in 64 bits
        // because 1 << 31, needed for 32-bit samples, does not fit a 32-bit int.
        const std::int64_t lo = -(std::int64_t(1) << (c.bits - 1)), hi = (std::int64_t(1) << (c.bits - 1)) - 1;
        std::vector<std::int32_t> samples(c.frames * c.channels);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // a sine-like ramp with noise, and the extremes now and then
            std::int64_t v = (std::int64_t(i % 200) - 100) * (hi / 128) + std::int64_t(rng() % 64) - 32;
            // Index 0 gets the lowest value, 97 the highest, 194 the lowest again, so both limits
            // of the sample range go through the encoder.
            if (i % 97 == 0) v = (i % 2) ? hi : lo;
            samples[i] = static_cast<std::int32_t>(std::clamp(v, lo, hi));
        }
        ts::TempDir dir;
        ts::writeFile(dir / "x.flac", encodeFlac(samples, {c.channels, c.bits, c.rate, c.frames, c.level}, 1000));

        // In test mode flac decodes the file and compares the result with the MD5 stored in it, a
        // check that needs nothing from this test's own samples.
        auto tested = ts::runProgram({"/usr/bin/flac", "-s", "-t", dir / "x.flac"}, dir.path());
        EXPECT_EQ(tested.status, 0) << tested.err;
        // Raw output has no header, and the byte order and sign are fixed, so standard output can
        // be compared directly with the bytes built below.
        auto decoded = ts::runProgram({"/usr/bin/flac", "-s", "-d", "-c", "--force-raw-format", "--endian=little",
                                       "--sign=signed", dir / "x.flac"},
                                      dir.path());
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        // The raw samples as FLAC's MD5 sees them: little-endian, bits/8 bytes each.
        std::string expected;
        const unsigned bytes = c.bits / 8;
        // Sign bits above the sample's width are cut off: -2 at 24 bits becomes FE FF FF. The
        // unsigned cast makes the shift work on the plain bit pattern.
        for (std::int32_t s : samples)
            for (unsigned b = 0; b < bytes; ++b) expected += static_cast<char>((std::uint32_t(s) >> (8 * b)) & 0xFF);
        // Compared inside EXPECT_TRUE so that a mismatch does not print both blocks of binary
        // data.
        EXPECT_TRUE(decoded.out == expected) << "decoded samples differ";

        auto info = ts::runProgram({"/usr/bin/metaflac", "--show-total-samples", "--show-sample-rate",
                                    "--show-channels", "--show-bps", "--show-md5sum", dir / "x.flac"},
                                   dir.path());
        const std::string md5 = md5Hex(expected);
        // The lines follow the order of the options above. FLAC counts total samples per channel,
        // so the stereo case expects 4097, not 8194.
        EXPECT_EQ(info.out, std::to_string(c.frames) + "\n" + std::to_string(c.rate) + "\n" +
                                std::to_string(c.channels) + "\n" + std::to_string(c.bits) + "\n" + md5 + "\n");
    }
}

// An empty string means the format is accepted. FLAC allows up to 8 channels and this test takes
// 1048575 Hz as the highest rate, so the third format sits on both limits. The constructor must
// throw for 9 channels as well, not leave the check to its caller.
TEST(CatFlacWriter, RefusesWhatFlacCannotHold) {
    if (!SNDLIFT_HAVE_FLAC) GTEST_SKIP() << "built without libFLAC (the Windows cross build has none)";
    EXPECT_NE(sndcat::flacRefusal({9, 16, 16000, 0, 5}), "");
    EXPECT_NE(sndcat::flacRefusal({1, 16, 2000000, 0, 5}), "");
    EXPECT_EQ(sndcat::flacRefusal({8, 32, 1048575, 0, 5}), "");
    EXPECT_THROW(sndcat::FlacWriter(-1, {9, 16, 16000, 0, 5}), std::runtime_error);
}

TEST(CatFlacWriter, AFailedWriteIsReportedWithItsReason) {
    if (!SNDLIFT_HAVE_FLAC) GTEST_SKIP() << "built without libFLAC (the Windows cross build has none)";
    // Linux's /dev/full opens normally but fails each write with ENOSPC, giving a full disk on
    // demand.
    int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<std::int32_t> samples(100000, 1234);
    // The encoder may buffer, so the error can surface in `write` or not until `finish`; the block
    // covers both, and getting past them is the failure.
    try {
        sndcat::FlacWriter writer(fd, {1, 16, 16000, 100000, 5});
        writer.write(samples.data(), samples.size());
        writer.finish();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // Searches for the system's text for ENOSPC anywhere in the message, leaving the wording
        // around it free.
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    pio::closeFd(fd);
}

}  // namespace

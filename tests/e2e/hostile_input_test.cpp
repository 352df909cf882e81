// Hostile SPHERE headers: lengths that point anywhere, numbers that are zero,
// negative or overflow, lines without end, bytes that end the text early.
// Each file is run through the program in place under a CPU-time limit and
// (outside sanitizer builds) an address-space limit, so that a hang or an
// allocation of a size the header merely claims fails the test instead of
// the machine. Each must give its defined message or a clear refusal, leave
// the input as it was, and write an output only when it converts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using ts::kSanitized;

std::string limits() {
    std::string s = "ulimit -t 20";
    // Wine reserves more address space at start than such a limit allows.
    if (!kSanitized && !ts::windowsTarget()) s += "; ulimit -v 262144";  // 256 MiB
    return s;
}

// "NIST_1A", the header length as given, the lines, "end_head" (unless
// left out), blank padding to `padTo` bytes, then `data`.
std::string rawHeader(const std::string& lengthText, const std::vector<std::string>& lines, size_t padTo,
                      const std::string& data, bool endHead = true) {
    std::string h = "NIST_1A\n" + lengthText + "\n";
    for (const auto& l : lines) h += l + "\n";
    if (endHead) h += "end_head\n";
    if (h.size() < padTo) h.append(padTo - h.size(), ' ');
    return h + data;
}

const std::vector<std::string> kMono16 = {"channel_count -i 1", "sample_count -i 100", "sample_rate -i 8000",
                                          "sample_n_bytes -i 2", "sample_byte_format -s2 01",
                                          "sample_coding -s3 pcm"};

std::string samples16(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back((i * 977) % 30000 - 15000);
    return ts::le16(v);
}

std::vector<std::string> with(std::vector<std::string> lines, const std::string& extra) {
    lines.push_back(extra);
    return lines;
}

std::vector<std::string> replacing(std::vector<std::string> lines, const std::string& prefix,
                                   const std::string& line) {
    for (auto& l : lines)
        if (l.rfind(prefix, 0) == 0) l = line;
    return lines;
}

struct Case {
    const char* name;
    std::string file;
    std::string out;         // standard output; %s stands for the input name
    std::string data;        // bytes expected after the WAV header; empty: no output file
    std::vector<std::string> options = {};
    const char* outName = "x.wav";
    size_t headerBytes = 44;
};

std::string expand(const std::string& text, const std::string& path) {
    std::string s = text;
    for (size_t at; (at = s.find("%s")) != std::string::npos;) s.replace(at, 2, path);
    return s;
}

void runCase(const Case& c) {
    SCOPED_TRACE(c.name);
    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", c.file);

    std::vector<std::string> args = c.options;
    args.push_back("x.sph");
    const ts::RunResult r = ts::runSndlift(args, dir.path(), limits());

    EXPECT_EQ(r.out, expand(c.out, "x.sph"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ts::readFile(dir / "x.sph"), c.file);
    if (c.data.empty()) {
        EXPECT_FALSE(ts::exists(dir / c.outName));
    } else {
        ASSERT_TRUE(ts::exists(dir / c.outName));
        const std::string out = ts::readFile(dir / c.outName);
        ASSERT_GE(out.size(), c.headerBytes);
        // A WAV data chunk of odd length is followed by its pad byte.
        const size_t pad = c.headerBytes ? (c.data.size() & 1) : 0;
        EXPECT_EQ(out.substr(c.headerBytes), c.data + std::string(pad, '\0'));
        if (c.headerBytes) {
            EXPECT_EQ(ts::getLE32(out, c.headerBytes - 4), c.data.size());
        }
    }
}

TEST(HostileHeader, HeaderLengths) {
    const std::string data = samples16(100);
    const std::string noEndHead = "Incomplete/unusable sphere header in %s: no end_head line\n";
    const std::string notDecimal = "Incomplete/unusable sphere header in %s: header length is not a decimal number\n";
    const Case cases[] = {
        // Too short to hold any line: no "end_head".
        {"length 0", rawHeader("      0", kMono16, 1024, data), noEndHead, ""},
        {"length 1", rawHeader("      1", kMono16, 1024, data), noEndHead, ""},
        {"negative length", rawHeader("  -1024", kMono16, 1024, data), notDecimal, ""},
        // Just below and just above the first read of 1028 bytes.
        {"length 1023", rawHeader("   1023", kMono16, 1023, data), "", data},
        {"length 1028", rawHeader("   1028", kMono16, 1028, data), "", data},
        {"length 1028, file ends inside the 4 bytes behind it", rawHeader("   1028", kMono16, 1030, ""),
         "Failed to read 1028 byte sphere header in %s\n", ""},
        // Longer than the input buffer: replaced by a larger one.
        {"length 20000", rawHeader("  20000", kMono16, 20000, data), "", data},
        {"length 20000, file of 1028 bytes", rawHeader("  20000", kMono16, 1028, ""),
         "Failed to read 20000 byte sphere header in %s\n", ""},
        // Claims far beyond the file: refused without allocating for it.
        {"length 2^31-1", rawHeader("2147483647", kMono16, 1024, data),
         "Failed to read 2147483647 byte sphere header in %s\n", ""},
        {"length beyond 32 bits", rawHeader("99999999999", kMono16, 1024, data),
         "Failed to read 99999999999 byte sphere header in %s\n", ""},
        {"no digits", rawHeader("   ten", kMono16, 1024, data), notDecimal, ""},
        {"digits followed by text", rawHeader("   1024 bytes", kMono16, 1024, data), notDecimal, ""},
        {"hexadecimal", rawHeader("  0x400", kMono16, 1024, data), notDecimal, ""},
        {"length line ending in CR LF", rawHeader("   1024\r", kMono16, 1024, data), "", data},
    };
    for (const Case& c : cases) runCase(c);
}

TEST(HostileHeader, CountsAndRates) {
    const std::string data = samples16(100);
    const std::string unusable = "Incomplete/unusable sphere header in %s\n";
    auto file = [&](const std::vector<std::string>& fields, const std::string& d) { return ts::sphereFile(fields, d); };
    const Case cases[] = {
        {"zero channels", file(replacing(kMono16, "channel_count", "channel_count -i 0"), data), unusable, ""},
        {"zero samples", file(replacing(kMono16, "sample_count", "sample_count -i 0"), data), unusable, ""},
        {"zero rate", file(replacing(kMono16, "sample_rate", "sample_rate -i 0"), data), unusable, ""},
        {"negative channels", file(replacing(kMono16, "channel_count", "channel_count -i -1"), data), unusable, ""},
        {"negative samples", file(replacing(kMono16, "sample_count", "sample_count -i -100"), data), unusable, ""},
        {"negative rate", file(replacing(kMono16, "sample_rate", "sample_rate -i -8000"), data), unusable, ""},
        // Counts and sizes are 64-bit: beyond 32 bits they are counts like any
        // other, corrected here from the file size.
        {"sample count beyond 32 bits", file(replacing(kMono16, "sample_count", "sample_count -i 4294967396"), data),
         "Warning: file size (1224) contradicts header in %s\n", data},
        {"data size beyond 32 bits",
         file(replacing(replacing(kMono16, "channel_count", "channel_count -i 2"), "sample_count",
                        "sample_count -i 1073741824"),
              data),
         "Warning: file size (1224) contradicts header in %s\n", data},
        // 65536 channels of 65536-byte samples: the frame size alone overflows.
        {"frame size overflows",
         file({"channel_count -i 65536", "sample_count -i 1", "sample_rate -i 8000", "sample_n_bytes -i 65536"}, data),
         unusable, ""},
        // A count that is larger than the data: corrected from the file size.
        {"more samples than data", file(replacing(kMono16, "sample_count", "sample_count -i 2000000"), data),
         "Warning: file size (1224) contradicts header in %s\n", data},
    };
    for (const Case& c : cases) runCase(c);
}

TEST(HostileHeader, MalformedText) {
    const std::string data = samples16(100);
    const std::string unusable = "Incomplete/unusable sphere header in %s\n";
    const std::string longLine = "comment -s9000 " + std::string(9000, 'q');
    const std::string noEndHead = "Incomplete/unusable sphere header in %s: no end_head line\n";
    const std::string nul = "Incomplete/unusable sphere header in %s: NUL byte before end_head\n";
    const Case cases[] = {
        // A coding line without a value is an unknown coding: the sample size decides.
        {"coding without value, 2-byte samples",
         ts::sphereFile(replacing(kMono16, "sample_coding", "sample_coding -s3"), data), "", data},
        {"coding without value, no sample size",
         ts::sphereFile({"channel_count -i 1", "sample_count -i 100", "sample_rate -i 8000", "sample_coding -s3"},
                        data),
         unusable, ""},
        {"a line of 9000 characters", ts::sphereFile(with(kMono16, longLine), data, 16384), "", data},
        {"a value of 5000 digits",
         ts::sphereFile(replacing(kMono16, "sample_count", "sample_count -i " + std::string(5000, '9')), data, 8192),
         "Warning: file size (8392) contradicts header in %s\n", data},
        {"5000 blanks before a value",
         ts::sphereFile(replacing(kMono16, "channel_count", "channel_count -i " + std::string(5000, ' ') + "1"), data,
                        8192),
         "", data},
        {"a header of one line without line feeds",
         rawHeader("   1024", {std::string(1010, 'z')}, 1024, data, false), noEndHead, ""},
        {"no end_head", rawHeader("   1024", kMono16, 1024, data, false), noEndHead, ""},
        {"NUL before end_head", rawHeader("   1024", with(kMono16, std::string("\0", 1)), 1024, data), nul, ""},
        {"NUL inside a field line",
         rawHeader("   1024", replacing(kMono16, "sample_count", std::string("sample_count -i 1\0""00", 20)), 1024,
                   data),
         nul, ""},
        {"NUL padding after end_head",
         [&] {
             std::string h = ts::sphereHeader(kMono16);
             const size_t end = h.find("end_head\n") + 9;
             h.replace(end, h.size() - end, std::string(h.size() - end, '\0'));
             return h + data;
         }(),
         "", data},
    };
    for (const Case& c : cases) runCase(c);
}

TEST(HostileHeader, ChannelCountsNoWavHeaderCanHold) {
    // The channel count and the bytes per frame are 16-bit fields of a WAV
    // header; more than it can describe is refused, raw output takes them.
    auto muLaw = [](const std::string& channels, size_t dataBytes) {
        return ts::sphereFile({"channel_count -i " + channels, "sample_count -i 1", "sample_rate -i 8000",
                               "sample_n_bytes -i 1", "sample_coding -s4 ulaw"},
                              std::string(dataBytes, '\x7f'));
    };
    const std::string refused = "Unable to convert %s: 70000 channels do not fit in a WAV header\n";
    const Case cases[] = {
        {"70000 mu-law channels", muLaw("70000", 70000), refused, ""},
        {"70000 mu-law channels, to 16 bits", muLaw("70000", 70000), refused, "", {"-p"}},
        {"40000 channels of 16 bits",
         ts::sphereFile({"channel_count -i 40000", "sample_count -i 1", "sample_rate -i 8000", "sample_n_bytes -i 2",
                         "sample_byte_format -s2 01", "sample_coding -s3 pcm"},
                        std::string(80000, '\x01')),
         "Unable to convert %s: 40000 channels do not fit in a WAV header\n", ""},
        {"2^31-1 channels, data of one frame claimed",
         muLaw("2147483647", 100),
         "Warning: file size (1124) contradicts header in %s\n"
         "Unable to convert %s: 2147483647 channels do not fit in a WAV header\n",
         ""},
        {"70000 channels, raw", muLaw("70000", 70000), "", std::string(70000, '\x7f'), {"-f", "raw"}, "x.raw", 0},
        {"70000 channels, first one only", muLaw("70000", 70000), "", std::string(1, '\x7f'), {"-c", "1"}, "x.wa1",
         58},
    };
    for (const Case& c : cases) runCase(c);
}

TEST(HostileHeader, LongHeaderOfARealFileLargerThanMemoryAllowsIsRefusedWithItsMessage) {
    POSIX_HOST_ONLY("address-space limits (ulimit -v; Wine needs more at start)");
    if (kSanitized) GTEST_SKIP() << "no address-space limit under the sanitizers";
    ts::TempDir dir;
    // A sparse file as long as its header claims: the reader must ask for
    // 2 GiB, which the limit of 256 MiB refuses.
    const std::string head = rawHeader("2147483647", kMono16, 1024, "");
    ts::writeFile(dir / "x.sph", head);
    ASSERT_EQ(truncate((dir / "x.sph").c_str(), 2147483647LL + 4), 0);

    const ts::RunResult r = ts::runSndlift({"x.sph"}, dir.path(), limits());

    EXPECT_EQ(r.out, "Not enough memory for 2147483647 byte sphere header in x.sph\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(ts::exists(dir / "x.wav"));
}


// ---------------------------------------------------------------------------
// Hostile Shorten streams.

// Shorten codes, most significant bit first, in 32-bit words.
class Bits {
public:
    void bit(int b) {
        acc_ = static_cast<unsigned char>(acc_ << 1 | (b & 1));
        if (++n_ == 8) {
            out_.push_back(static_cast<char>(acc_));
            acc_ = 0;
            n_ = 0;
        }
    }
    void zeros(size_t count) {
        while (count > 0 && n_ != 0) bit(0), --count;
        out_.append(count / 8, '\0');
        for (size_t i = 0; i < count % 8; ++i) bit(0);
    }
    void uvar(unsigned n, uint64_t v) {
        zeros(static_cast<size_t>(v >> n));
        bit(1);
        for (int i = static_cast<int>(n) - 1; i >= 0; --i) bit(static_cast<int>(v >> i & 1));
    }
    void ulong(uint32_t v) {
        unsigned width = 0;
        while (width < 32 && (v >> width) != 0) ++width;
        uvar(2, width);
        uvar(width, v);
    }
    void var(unsigned n, int32_t v) { uvar(n + 1, v >= 0 ? 2ull * static_cast<uint64_t>(v) : 2ull * ~static_cast<uint64_t>(static_cast<int64_t>(v)) + 1); }
    std::string words() const {
        std::string s = out_;
        if (n_) s.push_back(static_cast<char>(acc_ << (8 - n_)));
        while (s.size() % 4) s.push_back('\0');
        return s;
    }

private:
    std::string out_;
    unsigned char acc_ = 0;
    int n_ = 0;
};

struct StreamHeader {
    uint32_t type = 3, channels = 1, blockLength = 4, maxOrder = 0, meanCount = 0, skipCount = 0;
};

Bits streamStart(const StreamHeader& h) {
    Bits b;
    for (uint32_t v : {h.type, h.channels, h.blockLength, h.maxOrder, h.meanCount, h.skipCount}) b.ulong(v);
    return b;
}

// One block of command 1 (previous sample plus residual) with residuals `r`.
void diffBlock(Bits& b, const std::vector<int>& r, unsigned width = 4) {
    b.uvar(2, 1);
    b.uvar(3, width);
    for (int v : r) b.var(width, v);
}

std::string shortenFile(const std::string& body, int channels = 1, int version = 2, int samples = 4) {
    return ts::sphereFile({"channel_count -i " + std::to_string(channels), "sample_count -i " + std::to_string(samples),
                           "sample_rate -i 8000",
                           "sample_n_bytes -i 2", "sample_byte_format -s2 01",
                           "sample_coding -s26 pcm,embedded-shorten-v2.00"},
                          std::string("ajkg") + static_cast<char>(version) + body);
}

struct StreamCase {
    const char* name;
    std::string file;
    std::string out;     // standard output
    std::string data;    // what follows the WAV header
};

void runStreamCase(const StreamCase& c) {
    SCOPED_TRACE(c.name);
    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", c.file);

    const ts::RunResult r = ts::runSndlift({"x.sph"}, dir.path(), limits());

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ts::readFile(dir / "x.sph"), c.file);
    const std::string wav = ts::readFile(dir / "x.wav");   // kept, whatever the stream held
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(44), c.data);
    EXPECT_EQ(ts::getLE32(wav, 40), c.data.size());
}

const char kEof[] = "premature EOF on compressed stream\n";

TEST(HostileShorten, HeaderFieldsAtTheirExtremes) {
    auto stream = [](StreamHeader h, bool block = true) {
        Bits b = streamStart(h);
        if (block) diffBlock(b, std::vector<int>(h.blockLength < 8 ? h.blockLength : 8, 1));
        b.uvar(2, 4);
        return shortenFile(b.words());
    };
    auto with = [](auto set) {
        StreamHeader h;
        set(h);
        return h;
    };
    const std::string outOfRange = "Shorten stream header out of range: ";
    const StreamCase cases[] = {
        {"no channels", stream(with([](StreamHeader& h) { h.channels = 0; })), "Shorten stream has no channels\n", ""},
        {"2^32-1 channels", stream(with([](StreamHeader& h) { h.channels = 0xFFFFFFFFu; })),
         outOfRange + "4294967295 channels, block length 4, LPC order 0, 0 means\n", ""},
        {"2 channels in a mono file", stream(with([](StreamHeader& h) { h.channels = 2; })),
         "Shorten stream holds 2 channels where the header gives 1\n", ""},
        {"block length 2^32-1", stream(with([](StreamHeader& h) { h.blockLength = 0xFFFFFFFFu; }), false),
         outOfRange + "1 channels, block length 4294967295, LPC order 0, 0 means\n", ""},
        {"block length 0, no means", stream(with([](StreamHeader& h) { h.blockLength = 0; })),
         "Warning: decoded sample count (0) contradicts header (4) in x.sph\n", ""},
        {"block length 0 with means", stream(with([](StreamHeader& h) {
             h.blockLength = 0;
             h.meanCount = 4;
         })),
         "Shorten block of length 0 cannot be averaged into the running mean\n", ""},
        {"LPC order 2^32-1", stream(with([](StreamHeader& h) { h.maxOrder = 0xFFFFFFFFu; })),
         outOfRange + "1 channels, block length 4, LPC order 4294967295, 0 means\n", ""},
        {"2^32-1 means", stream(with([](StreamHeader& h) { h.meanCount = 0xFFFFFFFFu; })),
         outOfRange + "1 channels, block length 4, LPC order 0, 4294967295 means\n", ""},
        {"sample type 9", stream(with([](StreamHeader& h) { h.type = 9; })),
         "Input contains shortened sample-type 9; can't handle it\n", ""},
        {"sample type 2^31", stream(with([](StreamHeader& h) { h.type = 0x80000000u; })),
         "unknown/unsupported sample type: -2147483648\n", ""},
    };
    for (const StreamCase& c : cases) runStreamCase(c);
}

TEST(HostileShorten, CommandsOutsideTheirLimits) {
    const std::string block1 = ts::le16({1, 2, 3, 4});
    auto stream = [](StreamHeader h, auto commands) {
        Bits b = streamStart(h);
        diffBlock(b, {1, 1, 1, 1});
        commands(b);
        b.uvar(2, 4);
        return shortenFile(b.words());
    };
    StreamHeader plain;
    StreamHeader lpc2;
    lpc2.maxOrder = 2;
    StreamHeader rank;
    rank.type = 0;
    const StreamCase cases[] = {
        {"LPC order above the largest",
         stream(lpc2, [](Bits& b) {
             b.uvar(2, 7);
             b.uvar(3, 2);
             b.uvar(2, 3);
         }),
         "Shorten LPC order 3 is above the stream's largest order 2\n", block1},
        {"bit shift 31", stream(plain, [](Bits& b) { b.uvar(2, 6), b.uvar(2, 31), b.uvar(2, 8); }),
         "Warning: decoded sample count (8) contradicts header (4) in x.sph\n", block1 + ts::le16({0, 0, 0, 0})},
        {"bit shift 32", stream(plain, [](Bits& b) { b.uvar(2, 6), b.uvar(2, 32); }),
         "Shorten bit shift 32 is out of range for sample type 3\n", block1},
        // The largest shift of the rank table: ranks -1 to -4 of row 12 are the
        // codes 0, 127, 126, 125 (row 0 would give 126 to 123).
        {"rank bit shift 12",
         [] {
             StreamHeader h;
             h.type = 0;
             Bits b = streamStart(h);
             b.uvar(2, 6), b.uvar(2, 12);
             diffBlock(b, {-1, -1, -1, -1});
             b.uvar(2, 4);
             return shortenFile(b.words());
         }(),
         "", ts::le16({-32124, 0, -8, -16})},
        // Ranks 1 to 4 are the codes 254 to 251, expanded for the 16-bit output.
        {"rank bit shift 13", stream(rank, [](Bits& b) { b.uvar(2, 6), b.uvar(2, 13); }),
         "Shorten bit shift 13 is out of range for sample type 0\n", ts::le16({8, 16, 24, 32})},
        {"block length above the header's", stream(plain, [](Bits& b) { b.uvar(2, 5), b.ulong(5); }),
         "Shorten block length 5 is above the stream's initial 4\n", block1},
        {"command 9", stream(plain, [](Bits& b) { b.uvar(2, 9); }),
         "sanity check fails trying to decode function 9\n", block1},
        // A rank far outside the table, near the top of the int range.
        {"rank 2^31-3",
         [] {
             StreamHeader h;
             h.type = 0;
             Bits b = streamStart(h);
             b.uvar(2, 0), b.uvar(3, 31);
             for (int v : {2147483645, 0, 0, 0}) b.var(31, v);
             b.uvar(2, 4);
             return shortenFile(b.words());
         }(),
         "Shorten mu-law rank 2147483645 is outside the rank table\n", ""},
        // Residuals wider than 32 bits: read whole, taken modulo 2^32.
        {"residual width 40",
         stream(plain,
                [](Bits& b) {
                    b.uvar(2, 1), b.uvar(3, 40);
                    for (int v : {1, -1, 0x12345, 2}) b.var(40, v);
                }),
         "Warning: decoded sample count (8) contradicts header (4) in x.sph\n", block1 + ts::le16({5, 4, 0x12349 & 0xFFFF, 0x1234B & 0xFFFF})},
        // The first residual runs into the end of the input: decoding stops
        // there, and the block it cut short is not written.
        {"residual width 2^20", stream(plain, [](Bits& b) { b.uvar(2, 1), b.uvar(3, 1u << 20); }), kEof, block1},
    };
    for (const StreamCase& c : cases) runStreamCase(c);
}

TEST(HostileShorten, UnaryRunsOfMillionsOfBits) {
    // A residual whose quotient is 10 million 0 bits: slow data, decoded.
    Bits ok = streamStart({});
    ok.uvar(2, 1);
    ok.uvar(3, 0);
    ok.var(0, 0), ok.var(0, 0), ok.var(0, 0);
    ok.uvar(1, 10000000);   // var(0) of 5000000
    ok.uvar(2, 4);
    // The same run with no 1 bit at its end: it ends with the input.
    Bits cut = streamStart({});
    cut.uvar(2, 1);
    cut.uvar(3, 0);
    cut.zeros(10000000);
    const StreamCase cases[] = {
        {"long run ended by a 1", shortenFile(ok.words()), "", ts::le16({0, 0, 0, 5000000 & 0xFFFF})},
        {"long run to the end of the input", shortenFile(cut.words()), kEof, ""},
    };
    for (const StreamCase& c : cases) runStreamCase(c);
}

TEST(HostileShorten, StreamCutAtEveryByte) {
    StreamHeader h;
    h.channels = 2;
    h.maxOrder = 2;
    h.meanCount = 2;
    h.skipCount = 2;
    Bits b = streamStart(h);
    b.uvar(7, 0x41), b.uvar(7, 0x42);
    diffBlock(b, {5, -3, 7, 100});
    diffBlock(b, {-5, 3, -7, -100});
    b.uvar(2, 6), b.uvar(2, 1);
    b.uvar(2, 7), b.uvar(3, 3), b.uvar(2, 2), b.var(5, 40), b.var(5, -8);
    for (int v : {1, -2, 3, -4}) b.var(3, v);
    b.uvar(2, 0), b.uvar(3, 2);
    for (int v : {1, 2, 3, 4}) b.var(2, v);
    b.uvar(2, 8), b.uvar(2, 8);
    b.uvar(2, 4);
    const std::string whole = shortenFile(b.words(), 2, 2, 12);

    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", whole);
    const ts::RunResult full = ts::runSndlift({"x.sph"}, dir.path(), limits());
    ASSERT_EQ(full.out, "");
    ASSERT_EQ(full.status, 0);
    const std::string expected = ts::readFile(dir / "x.wav").substr(44);
    ASSERT_EQ(expected.size(), 2 + 3 * 16u);   // skip bytes, then 3 groups of 2 x 4 samples

    const size_t stream = 1024;   // where the stream starts in the file
    for (size_t len = stream; len < whole.size(); ++len) {
        SCOPED_TRACE("cut after " + std::to_string(len - stream) + " stream bytes");
        const std::string part = whole.substr(0, len);
        ts::writeFile(dir / "x.sph", part);
        std::remove((dir / "x.wav").c_str());
        const ts::RunResult r = ts::runSndlift({"x.sph"}, dir.path(), limits());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ts::readFile(dir / "x.sph"), part);
        if (len < stream + 4) {
            // The header without the 4 data bytes behind it: a SPHERE file
            // cut short, named, nothing written.
            EXPECT_EQ(r.out, "Failed to read 1024 byte sphere header in x.sph\n");
            EXPECT_FALSE(ts::exists(dir / "x.wav"));
            continue;
        }
        EXPECT_NE(r.out, "");   // every cut is reported
        const std::string wav = ts::readFile(dir / "x.wav");
        ASSERT_GE(wav.size(), 44u);
        const std::string data = wav.substr(44);
        EXPECT_EQ(ts::getLE32(wav, 40), data.size());
        // Whole groups are the full stream's; only a group cut short (its
        // missing samples 0) may differ, and nothing goes beyond the full output.
        ASSERT_LE(data.size(), expected.size());
        const size_t kept = data.size() >= 2 + 16 ? data.size() - 16 : std::min<size_t>(data.size(), 2);
        EXPECT_EQ(data.substr(0, kept), expected.substr(0, kept));
    }
}

}  // namespace

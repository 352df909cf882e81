// Hostile SPHERE headers: lengths that point anywhere, numbers that are zero,
// negative or overflow, lines without end, bytes that end the text early.
// Each file is run through the program in place under a CPU-time limit and
// (outside sanitizer builds) an address-space limit, so that a hang or an
// allocation of a size the header merely claims fails the test instead of
// the machine. Each must give its defined message or a clear refusal, leave
// the input as it was, and write an output only when it converts.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the shadow memory needs more address space than any limit
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string limits() {
    std::string s = "ulimit -t 20";
    if (!kSanitized) s += "; ulimit -v 262144";  // 256 MiB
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
        EXPECT_EQ(out.substr(c.headerBytes), c.data);
        if (c.headerBytes) {
            EXPECT_EQ(ts::getLE32(out, c.headerBytes - 4), c.data.size());
        }
    }
}

TEST(HostileHeader, HeaderLengths) {
    const std::string data = samples16(100);
    const Case cases[] = {
        // Too short to hold any line: no "end_head", refused without a word.
        {"length 0", rawHeader("      0", kMono16, 1024, data), "", ""},
        {"length 1", rawHeader("      1", kMono16, 1024, data), "", ""},
        {"negative length", rawHeader("  -1024", kMono16, 1024, data), "", ""},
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
         "Failed to read 2147483647 byte sphere header in %s\n", ""},
        {"no digits", rawHeader("   ten", kMono16, 1024, data), "", ""},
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
        {"sample count beyond 32 bits", file(replacing(kMono16, "sample_count", "sample_count -i 4294967396"), data),
         unusable, ""},
        // 2 x 2^30 x 2 bytes: the data size overflows 32 bits.
        {"data size overflows",
         file(replacing(replacing(kMono16, "channel_count", "channel_count -i 2"), "sample_count",
                        "sample_count -i 1073741824"),
              data),
         unusable, ""},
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
         unusable, ""},
        {"5000 blanks before a value",
         ts::sphereFile(replacing(kMono16, "channel_count", "channel_count -i " + std::string(5000, ' ') + "1"), data,
                        8192),
         "", data},
        {"a header of one line without line feeds",
         rawHeader("   1024", {std::string(1010, 'z')}, 1024, data, false), "", ""},
        {"no end_head", rawHeader("   1024", kMono16, 1024, data, false), "", ""},
        {"lines ending in CR LF", rawHeader("   1024", with(kMono16, "end_head\r"), 1024, data, false), "", ""},
        {"NUL before end_head", rawHeader("   1024", with(kMono16, std::string("\0", 1)), 1024, data), "", ""},
        {"NUL inside a field line",
         rawHeader("   1024", replacing(kMono16, "sample_count", std::string("sample_count -i 1\0""00", 20)), 1024,
                   data),
         "", ""},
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

}  // namespace

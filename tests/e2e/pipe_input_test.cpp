// Inputs that cannot seek: a FIFO and standard input give the same output
// as the same bytes in a regular file (the bytes read to find the header
// are not lost), a header length that claims more than arrives costs no
// more memory than what arrives, and an output FIFO gets the sizes computed
// from the header. The writers and readers of the FIFOs run in the
// background with their own output redirected, so that a run that never
// opens a FIFO cannot hold up the test.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using ts::kSanitized;

using Args = std::vector<std::string>;
using Fields = std::vector<std::string>;

std::string bytes(size_t n, int seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 131 + static_cast<size_t>(seed) + (i >> 9)) & 0xFF));
    return s;
}

Fields fields(int channels, int frames, std::vector<std::string> more) {
    Fields f = {"channel_count -i " + std::to_string(channels), "sample_count -i " + std::to_string(frames),
                "sample_rate -i 16000"};
    f.insert(f.end(), more.begin(), more.end());
    return f;
}

const char* const kWarning = "Warning: unable to determine size of p.sph\n";

struct Case {
    const char* what;
    std::string file;
    Args opts = {};
};

// Converts `file` once from a regular file and once through a FIFO; the two
// outputs must be equal byte for byte.
void sameAsFromAFile(const Case& c, bool stored) {
    SCOPED_TRACE(c.what);
    ts::TempDir dir;
    ts::writeFile(dir / "f.sph", c.file);
    ts::writeFile(dir / "src", c.file);
    Args args = c.opts;
    args.push_back("f.sph");
    const auto ref = ts::runSndlift(args, dir.path());
    ASSERT_EQ(ref.status, 0);
    args.back() = "p.sph";
    const auto r = ts::runSndlift(args, dir.path(), "mkfifo p.sph && (cat src > p.sph 2>/dev/null &)");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, stored ? kWarning : "");
    // The two outputs: f.* and p.* besides the inputs.
    std::string outRef, out;
    for (const std::string& name : ts::listTree(dir.path())) {
        if (name.rfind("f.", 0) == 0 && name != "f.sph") outRef = name;
        if (name.rfind("p.", 0) == 0 && name != "p.sph") out = name;
    }
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.substr(1), outRef.substr(1));
    EXPECT_TRUE(ts::readFile(dir / out) == ts::readFile(dir / outRef)) << "differs from the output of a regular file";
}

TEST(PipeInput, ConvertsExactlyAsFromARegularFile) {
    POSIX_HOST_ONLY("FIFOs in the file system");
    const std::string d16 = bytes(2 * 2 * 30001, 1), codes = bytes(30001, 2), d24 = bytes(3 * 2 * 9001, 3);
    const Fields st16 = fields(2, 30001, {"sample_n_bytes -i 2", "sample_byte_format -s2 10", "sample_coding -s3 pcm"});
    const Fields mono = fields(1, 30001, {"sample_coding -s4 ulaw"});
    const Fields w24 = fields(2, 9001, {"sample_n_bytes -i 3", "sample_byte_format -s3 210"});
    const Case stored[] = {
        {"16-bit stereo, bytes exchanged", ts::sphereFile(st16, d16)},
        {"16-bit stereo, second channel, raw", ts::sphereFile(st16, d16), {"-c", "2", "-f", "raw"}},
        {"mu-law to 16-bit", ts::sphereFile(mono, codes), {"-p"}},
        {"24-bit stereo", ts::sphereFile(w24, d24)},
        {"header of 1023 bytes: data bytes in the first read", ts::sphereFile(mono, codes, 1023)},
        {"header of 40000 bytes", ts::sphereFile(mono, codes, 40000)},
        {"data shorter than the header says", ts::sphereFile(mono, codes.substr(0, 1001))},
    };
    for (const Case& c : stored) sameAsFromAFile(c, true);

    // Shorten streams: no size to compare with, so no warning either.
    for (const char* name : {"s16-v2-stereo.sph", "s16-v2-mono-lpc.sph", "s16-v1-mono.sph"}) {
        const std::string file = ts::readFile(ts::fixturesDir() + "/synthetic/" + name);
        sameAsFromAFile({name, file}, false);
        sameAsFromAFile({name, file, {"-u", "-c", "1"}}, false);
    }
}

TEST(PipeInput, StandardInputAndPlainFiles) {
    POSIX_HOST_ONLY("/dev/stdin");
    ts::TempDir dir;
    const std::string codes = bytes(5000, 4);
    ts::writeFile(dir / "src.sph", ts::sphereFile(fields(1, 5000, {"sample_coding -s4 ulaw"}), codes));
    ts::makeDirs(dir / "out");
    // Standard input from a pipe, as in "cat src.sph | sndlift /dev/stdin".
    const auto r = ts::runSndlift({"-f", "raw", "/dev/stdin"}, dir / "out", "cat ../src.sph | \"$0\" \"$@\"; exit $?");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Warning: unable to determine size of /dev/stdin\n");
    const auto made = ts::listTree(dir / "out");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(ts::readFile(dir / ("out/" + made[0])) == codes);

    // A file that is not a SPHERE file, copied from a FIFO: all of it, the
    // bytes read to classify it included.
    ts::makeDirs(dir / "in");
    const std::string text = "NIST_1B" + bytes(70000, 5);
    ts::writeFile(dir / "text", text);
    const auto c = ts::runSndlift({dir / "in/p.txt"}, dir / "out",
                                  "mkfifo ../in/p.txt && (cat ../text > ../in/p.txt 2>/dev/null &)");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "");
    ASSERT_TRUE(ts::exists(dir / "out/p.txt"));
    EXPECT_TRUE(ts::readFile(dir / "out/p.txt") == text);
}

TEST(PipeInput, ClaimedHeaderLengthCostsOnlyWhatArrives) {
    POSIX_HOST_ONLY("FIFOs in the file system");
    if (kSanitized) GTEST_SKIP() << "no address-space limit under the sanitizers";
    // 2 GiB claimed, 3000 bytes sent, under a 200 MB address-space limit.
    ts::TempDir dir;
    std::string h = ts::sphereHeader(fields(1, 10, {"sample_coding -s4 ulaw"}), 2048);
    h.replace(8, 7, "2147483647");
    ts::writeFile(dir / "src", h.substr(0, 3000));
    ts::writeFile(dir / "next.sph", ts::sphereFile(fields(1, 4, {"sample_coding -s4 ulaw"}), "abcd"));
    const auto r = ts::runSndlift({"p.sph", "next.sph"}, dir.path(),
                                  "ulimit -v 200000 && mkfifo p.sph && (cat src > p.sph 2>/dev/null &)");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Failed to read 2147483647 byte sphere header in p.sph\n");
    EXPECT_FALSE(ts::exists(dir / "p.wav"));
    EXPECT_TRUE(ts::exists(dir / "next.wav")) << "the run goes on";
}

TEST(PipeInput, OutputThatCannotSeekGetsTheSizesOfTheHeader) {
    POSIX_HOST_ONLY("FIFOs in the file system");
    // Input and output both FIFOs: the WAV header is computed from the
    // header's count before any sample is read, and the data matches it.
    const std::string codes = bytes(20001, 6);
    const std::string wavFromFile = [&] {
        ts::TempDir ref;
        ts::writeFile(ref / "p.sph", ts::sphereFile(fields(1, 20001, {"sample_coding -s4 ulaw"}), codes));
        ts::runSndlift({"p.sph"}, ref.path());
        return ts::readFile(ref / "p.wav");
    }();
    ts::TempDir dir;
    ts::writeFile(dir / "src", ts::sphereFile(fields(1, 20001, {"sample_coding -s4 ulaw"}), codes));
    const auto r = ts::runSndlift({"p.sph"}, dir.path(),
                                  "mkfifo p.sph p.wav && (cat src > p.sph 2>/dev/null &) && "
                                  "(cat p.wav > got 2>/dev/null &)");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kWarning);
    // The reader of the output FIFO may still be writing when the run ends.
    std::string got;
    for (int i = 0; i < 200 && got.size() < wavFromFile.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got = ts::exists(dir / "got") ? ts::readFile(dir / "got") : "";
    }
    EXPECT_EQ(got.size(), wavFromFile.size());
    EXPECT_TRUE(got == wavFromFile) << "header and data as from a regular file, pad byte included";
}

}  // namespace

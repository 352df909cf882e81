// Files of more than 4 GiB: sparse SPHERE inputs (they cost no disk space)
// converted, and every size field of the output checked against the file.
// A WAV file too large for the 32-bit sizes of RIFF is written as RF64,
// which ffprobe, sox and libsndfile read: the samples they decode at its
// end are the input's. The outputs take real space: the tests check that
// the disk has room first (and skip when not), and delete each output as
// soon as it has been checked. Memory stays flat: the runs are limited to
// 100 MB of address space.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ulaw_tables/ulaw_tables.h"
#include "test_support.h"

namespace {

using ts::kSanitized;

// The conversion runs in bounded memory, whatever the file's size. (Wine
// reserves more address space at start than the bound: the Windows build is
// run without it, for its 64-bit sizes and positions.)
std::string memoryBound() { return ts::windowsTarget() ? "" : "ulimit -v 100000"; }

constexpr std::uint64_t kGiB = 1ull << 30;

// The absolute path of a program on PATH, or "" (the test helpers exec it).
std::string toolPath(const std::string& name) {
    const auto r = ts::runProgram({"/bin/sh", "-c", "command -v " + name}, ".");
    std::string path = r.status == 0 ? r.out : "";
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
}

std::uint64_t freeBytes(const std::string& dir) {
    struct statvfs vfs;
    if (statvfs(dir.c_str(), &vfs) != 0) return 0;
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::string readAt(const std::string& path, std::uint64_t at, size_t n) {
    std::string s(n, '\0');
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "";
    const ssize_t got = pread(fd, s.data(), n, static_cast<off_t>(at));
    close(fd);
    s.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return s;
}

void writeAt(const std::string& path, std::uint64_t at, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

std::uint64_t le(const std::string& s, size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s.at(at + static_cast<size_t>(i)));
    return v;
}

std::string pattern(size_t n, int seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 167 + static_cast<size_t>(seed) + (i >> 7)) & 0xFF));
    return s;
}

struct Case {
    const char* what;
    std::vector<std::string> fields;
    std::uint64_t dataBytes;          // stored bytes after the header
    std::vector<std::string> options;
    int channels, bits, tag;          // of the output
    std::uint64_t outBytes;           // the output's data size
    // The output's last bytes for the input's last `tail` bytes.
    std::string (*convertTail)(const std::string& tail);
    const char* output = "in.wav";
};

std::string swapped(const std::string& tail) {
    std::string s = tail;
    for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    return s;
}
std::string expandedSecond(const std::string& tail) {
    std::string s;
    for (size_t i = 1; i < tail.size(); i += 2) {
        const auto c = static_cast<unsigned char>(tail[i]);
        const auto v = static_cast<std::uint16_t>(ulaw2pcm[c]);
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    }
    return s;
}

// The samples a peer decodes from the last 64 frames of `wav`, as raw
// 16-bit little-endian bytes; empty when the peer is missing.
std::string peerTail(const std::string& peer, const std::string& dir, std::uint64_t frames, int channels) {
    const std::string start = std::to_string(frames - 64);
    ts::RunResult r;
    if (peer == "sox") {
        if (!ts::haveTool("sox")) return "";
        r = ts::runProgram({toolPath("sox"), "out.wav", "-t", "raw", "-e", "signed", "-b", "16", "-L", "tail.raw", "trim",
                            start + "s"},
                           dir);
    } else {
        r = ts::runProgram({"/usr/bin/python3", "-c",
                            "import sys, soundfile\n"
                            "f = soundfile.SoundFile('out.wav')\n"
                            "f.seek(int(sys.argv[1]))\n"
                            "open('tail.raw', 'wb').write(f.read(dtype='int16').tobytes())\n",
                            start},
                           dir);
    }
    EXPECT_EQ(r.status, 0) << peer << ": " << r.err;
    const std::string tail = ts::exists(dir + "/tail.raw") ? ts::readFile(dir + "/tail.raw") : "";
    EXPECT_EQ(tail.size(), 64u * 2 * static_cast<size_t>(channels)) << peer;
    std::remove((dir + "/tail.raw").c_str());
    return tail;
}

const std::uint64_t muLawData = 4 * kGiB + 1001, pcmData = 4 * kGiB + 4000;
const Case kCases[] = {
    // Stereo, one channel taken: the output is as large as the input.
    {"mu-law with -p", {"channel_count -i 2", "sample_count -i 2147484148", "sample_rate -i 8000",
                        "sample_coding -s4 ulaw"},
     muLawData - 1, {"-p", "-c", "2"}, 1, 16, 1, muLawData - 1, expandedSecond, "in.wa2"},
    {"16-bit stereo", {"channel_count -i 2", "sample_count -i 1073742824", "sample_rate -i 16000",
                       "sample_n_bytes -i 2", "sample_byte_format -s2 10", "sample_coding -s3 pcm"},
     pcmData, {}, 2, 16, 1, pcmData, swapped, "in.wav"},
};

// One test per case, so that they may run at once.
class LargeFiles : public ::testing::TestWithParam<int> {};

TEST_P(LargeFiles, SizesBeyondThirtyTwoBitsAreTruthful) {
    if (kSanitized) GTEST_SKIP() << "no address-space limit under the sanitizers";
    {
        const Case& c = kCases[GetParam()];
        SCOPED_TRACE(c.what);
        ts::TempDir dir;
        const std::uint64_t need = c.outBytes + kGiB / 4;
        if (freeBytes(dir.path()) < need) {
            GTEST_SKIP() << "needs " << need / kGiB << " GiB free for the output";
        }
        // A sparse input with a pattern at the start and at the end of its data.
        const std::string in = dir / "in.sph";
        ts::writeFile(in, ts::sphereHeader(c.fields));
        ASSERT_EQ(truncate(in.c_str(), static_cast<off_t>(1024 + c.dataBytes)), 0);
        const std::string head = pattern(65536, 1), tail = pattern(65536 + (c.dataBytes & 1), 2);
        writeAt(in, 1024, head);
        writeAt(in, 1024 + c.dataBytes - tail.size(), tail);

        std::vector<std::string> args = c.options;
        args.push_back("in.sph");
        const auto r = ts::runSndlift(args, dir.path(), memoryBound());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(rename((dir / c.output).c_str(), (dir / "out.wav").c_str()), 0);
        const std::string out = dir / "out.wav";

        // RF64: "RF64" -1 "WAVE" "ds64" 28 {riff, data, frames, 0} "fmt " ...
        const bool companded = c.tag != 1;
        const size_t len = companded ? 94 : 80;
        const std::string h = readAt(out, 0, len);
        ASSERT_EQ(h.size(), len);
        const std::uint64_t pad = c.outBytes & 1;
        const std::uint64_t align = static_cast<std::uint64_t>(c.channels * c.bits / 8);
        const std::uint64_t frames = c.outBytes / align;
        EXPECT_EQ(h.substr(0, 4), "RF64");
        EXPECT_EQ(le(h, 4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(h.substr(8, 8), "WAVEds64");
        EXPECT_EQ(le(h, 16, 4), 28u);
        EXPECT_EQ(le(h, 20, 8), len - 8 + c.outBytes + pad) << "RIFF size";
        EXPECT_EQ(le(h, 28, 8), c.outBytes) << "data size";
        EXPECT_EQ(le(h, 36, 8), frames) << "frames";
        EXPECT_EQ(le(h, 44, 4), 0u);
        EXPECT_EQ(h.substr(48, 4), "fmt ");
        EXPECT_EQ(le(h, 56, 2), static_cast<std::uint64_t>(c.tag));
        EXPECT_EQ(le(h, 58, 2), static_cast<std::uint64_t>(c.channels));
        EXPECT_EQ(le(h, 68, 2), align);
        EXPECT_EQ(le(h, 70, 2), static_cast<std::uint64_t>(c.bits));
        if (companded) {
            EXPECT_EQ(h.substr(74, 4), "fact");
            EXPECT_EQ(le(h, 82, 4), 0xFFFFFFFFu);
        }
        EXPECT_EQ(h.substr(len - 8, 4), "data");
        EXPECT_EQ(le(h, len - 4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(static_cast<std::uint64_t>(std::filesystem::file_size(out)), len + c.outBytes + pad)
            << "the file holds what the header says";

        // The data at both ends.
        const std::string headOut = c.convertTail(head), tailOut = c.convertTail(tail.substr(tail.size() - 65536));
        EXPECT_TRUE(readAt(out, len, headOut.size()) == headOut);
        EXPECT_TRUE(readAt(out, len + c.outBytes - tailOut.size(), tailOut.size()) == tailOut);
        if (pad) {
            EXPECT_EQ(readAt(out, len + c.outBytes, 1), std::string(1, '\0'));
        }

        // Peers: ffprobe counts the frames; sox and libsndfile decode the last ones.
        if (ts::haveTool("ffprobe")) {
            const auto p = ts::runProgram({toolPath("ffprobe"), "-v", "error", "-select_streams", "a:0", "-show_entries",
                                           "stream=duration_ts,channels", "-of", "csv=p=0", "out.wav"},
                                          dir.path());
            EXPECT_EQ(p.status, 0) << p.err;
            EXPECT_EQ(p.out, std::to_string(c.channels) + "," + std::to_string(frames) + "\n");
        } else if (ts::inCI()) {
            ADD_FAILURE() << "ffprobe is required under CI";
        }
        if (c.bits == 16) {
            const std::string expect = tailOut.substr(tailOut.size() - 64 * align);
            for (const char* peer : {"sox", "soundfile"}) {
                const std::string got = peerTail(peer, dir.path(), frames, c.channels);
                if (!got.empty()) {
                    EXPECT_TRUE(got == expect) << peer << " decodes other samples at the end";
                }
            }
        }
        std::remove(out.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeFiles, ::testing::Range(0, static_cast<int>(std::size(kCases))));

TEST(LargeRawFiles, RawOutputHasNoLimit) {
    if (kSanitized) GTEST_SKIP() << "no address-space limit under the sanitizers";
    ts::TempDir dir;
    const std::uint64_t data = 4 * kGiB + 6;
    if (freeBytes(dir.path()) < data + kGiB / 4) GTEST_SKIP() << "needs " << data / kGiB + 1 << " GiB free";
    const std::string in = dir / "in.sph";
    ts::writeFile(in, ts::sphereHeader({"channel_count -i 2", "sample_count -i 1073741825", "sample_rate -i 8000",
                                        "sample_n_bytes -i 2", "sample_byte_format -s2 01"}));
    ASSERT_EQ(truncate(in.c_str(), static_cast<off_t>(1024 + data)), 0);
    const std::string tail = pattern(4096, 3);
    writeAt(in, 1024 + data - 4096 - 2, tail);  // the last 2 bytes are half a frame
    const auto r = ts::runSndlift({"-f", "raw", "-c", "1", "in.sph"}, dir.path(), memoryBound());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Warning: file size (" + std::to_string(1024 + data) + ") contradicts header in in.sph\n");
    const std::string out = dir / "in.ra1";
    // The first channel of 2^30 + 1 frames, and the complete first sample of the half frame.
    const std::uint64_t size = static_cast<std::uint64_t>(std::filesystem::file_size(out));
    EXPECT_EQ(size, 2 * ((data - 2) / 4) + 2);
    std::string expect;
    for (size_t i = 0; i + 3 < tail.size(); i += 4) expect += tail.substr(i, 2);
    expect += readAt(in, 1024 + data - 2, 2);
    EXPECT_TRUE(readAt(out, size - expect.size(), expect.size()) == expect);
    std::remove(out.c_str());
}

}  // namespace

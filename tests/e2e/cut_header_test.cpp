// A SPHERE file cut short inside its header (or before the 4 data bytes
// behind it), whatever its size: both programs name it as damaged with the
// line "Failed to read N byte sphere header in FILE" and write nothing for
// it, in place, mirrored and from a pipe. A short file that does not state
// a header length in its first two lines stays a plain file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cat_support.h"
#include "test_support.h"

namespace {

std::string sample() { return ts::readFile(ts::samplesDir() + "/speech16_01.sph"); }

using cat::runCat;

// Standard input a pipe that carries src/cut.sph: the shell line that runs
// the program continues this pipeline.
constexpr const char* kFromPipe = "cat src/cut.sph |";

// Cuts of the sample's real 1024-byte header: inside it (down to its first
// two lines), at its end, and inside the 4 data bytes behind it.
const std::size_t kCuts[] = {300, 1024, 50, 16, 1000, 1027};

TEST(CutHeader, BothProgramsNameTheFileAsDamagedAndWriteNothing) {
    for (const std::size_t cut : kCuts) {
        SCOPED_TRACE(cut);
        ts::TempDir dir;
        ts::makeDirs(dir / "src");
        ts::makeDirs(dir / "out");
        const std::string bytes = sample().substr(0, cut);
        ts::writeFile(dir / "src/cut.sph", bytes);
        const std::string line = "Failed to read 1024 byte sphere header in ";

        // In place, as a file argument and from a pipe.
        ts::RunResult r = ts::runSndlift({"-v", "src/cut.sph"}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, line + "src/cut.sph\n");
        if (!ts::windowsTarget()) {
            r = ts::runSndlift({"-v", "/dev/stdin"}, dir.path(), kFromPipe);
            EXPECT_EQ(r.out, line + "/dev/stdin\n");
        }
        EXPECT_EQ(ts::listTree(dir / "src"), std::vector<std::string>{"cut.sph"});

        // Mirrored: reported, not copied as a plain file.
        r = ts::runSndlift({"-v", "-r", dir / "src"}, dir / "out");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, line + dir.path() + "/src/cut.sph\n");
        EXPECT_EQ(ts::listTree(dir / "out"), std::vector<std::string>{});

        // sndlift-cat: refused with the line, no output, in every format.
        for (const std::string format : {"wav", "raw", "flac"}) {
            r = runCat({"-f", format, "-o", "x.out", "src/cut.sph"}, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "sndlift-cat: " + line + "src/cut.sph\n");
            EXPECT_FALSE(ts::exists(dir / "x.out"));
        }
        if (!ts::windowsTarget()) {
            r = runCat({"-o", "x.wav", "-"}, dir.path(), kFromPipe);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "sndlift-cat: " + line + "standard input\n");
        }
        r = runCat({"--info", "src/cut.sph"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("\nsrc/cut.sph\tsphere\t-\t-\t-\t-\t-\t-\t-\t-\t-\t" + line + "src/cut.sph\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(ts::readFile(dir / "src/cut.sph"), bytes);
    }
}

TEST(CutHeader, ShortFilesThatStateNoHeaderLengthStayPlainFiles) {
    const std::string header512 = ts::sphereFile({"channel_count -i 1", "sample_count -i 2", "sample_rate -i 8000",
                                                  "sample_n_bytes -i 2", "sample_byte_format -s2 01",
                                                  "sample_coding -s3 pcm"},
                                                 "abcd", 512);
    const std::pair<const char*, std::string> cases[] = {
        {"the magic alone", "NIST_1A"},
        {"the first line alone", "NIST_1A\n"},
        {"the length line cut short", sample().substr(0, 15)},
        {"no line feed after the magic", "NIST_1A 1024\n" + std::string(40, ' ')},
        {"a length that is no number", "NIST_1A\n  abcd\n" + std::string(40, ' ')},
        {"a small header with its data", header512},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        ts::TempDir dir;
        ts::makeDirs(dir / "src");
        ts::makeDirs(dir / "out");
        ts::writeFile(dir / "src/short.sph", bytes);
        ts::RunResult r = ts::runSndlift({"-v", "src/short.sph"}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        r = ts::runSndlift({"-v", "-r", dir / "src"}, dir / "out");
        EXPECT_EQ(r.out, "copying " + dir.path() + "/src/short.sph to short.sph ... done\n");
        EXPECT_EQ(ts::readFile(dir / "out/short.sph"), bytes);
        r = runCat({"-o", "x.wav", "src/short.sph"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sndlift-cat: src/short.sph is not a NIST SPHERE file\n");
        r = runCat({"--info", "src/short.sph"}, dir.path());
        EXPECT_NE(r.out.find("\nsrc/short.sph\tnot-sphere\t"), std::string::npos) << r.out;
    }
}

}  // namespace

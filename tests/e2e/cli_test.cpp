// The command line as a user meets it: usage text, option diagnostics,
// command-line shape, exit statuses and option effects on real runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Args = std::vector<std::string>;

// The usage text, line by line.
std::string usageText() {
    // Parentheses matter here: s4(4, ' ') is four spaces, while braces would build a two-character
    // string from the values 4 and ' '. The text mixes tabs and runs of spaces, and the tests
    // compare it byte for byte, so an indent can't be swapped for one that looks the same.
    const std::string t = "\t", s4(4, ' '), s8(8, ' ');
    const std::vector<std::string> lines = {
        "Usage:",
        "sndlift [-v] [-c 1|2] [-p|-u] [-f raw] infile_spec",
        s4 + "where infile_spec may contain path and/or wild-cards; or:",
        "sndlift [-v] [-c 1|2] [-p|-u] [-f raw] -r input_path",
        s4 + "default operations:",
        s8 + "* report problem files on stdout",
        t + "* output all channels from input file",
        t + "* output same sample coding as input file",
        t + "* output format is WAV",
        t + "* treat all files that match infile_spec",
        s4 + "optional settings:",
        s8 + "-v   : (verbose) report all file actions on stdout",
        t + "-c 1 : only output first channel",
        t + "-c 2 : only output second channel",
        t + "-p   : force conversion to 16-bit linear pcm",
        t + "-u   : force conversion to 8-bit mu-law",
        t + "-f raw : select raw (headerless) output format",
        t + "-r input_path : do all files under input_path, including subdirs",
        std::string(24, ' ') + "- convert all sphere files, copy all other files",
        std::string(9, ' ') + "(note: use either '-r input_path' or 'infile_spec', not both)",
        s4 + "output file name(s) (and subdirs) derived from input file name(s)'",
    };
    // The last line gets its line feed too, so the result can be compared with the whole of
    // standard error.
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

// Byte format 10 puts the high byte first, so the data for this header has to come from ts::be16.
// Four samples of 2 bytes make the 8 data bytes the tests write behind it.
const std::vector<std::string> kMono = {"channel_count -i 1", "sample_count -i 4", "sample_rate -i 8000",
                                        "sample_n_bytes -i 2", "sample_byte_format -s2 10", "sample_coding -s3 pcm"};
// sample_count is per channel: 2 frames x 2 channels x 2 bytes = 8 data bytes. Byte format 01 puts
// the low byte first, hence ts::le16 where this header is used.
const std::vector<std::string> kStereo = {"channel_count -i 2", "sample_count -i 2", "sample_rate -i 8000",
                                          "sample_n_bytes -i 2", "sample_byte_format -s2 01", "sample_coding -s3 pcm"};

// An empty command line counts as a usage error: status 1, with standard output left empty.
TEST(Usage, TextIsTwentyOneLinesOnStandardError) {
    ts::TempDir dir;
    const auto r = ts::runSndlift({}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usageText());
}

TEST(Usage, WrongShapesAndBadOptions) {
    ts::TempDir dir;
    // A good input file and an existing directory, so that a refusal can only come from the shape
    // of the command line or its options.
    ts::writeFile(dir / "x.sph", ts::sphereFile(kMono, ts::be16({1, 2, 3, 4})));
    ts::makeDirs(dir / "in");
    struct Case {
        Args args;
        std::string diagnostic;
    };
    // An empty diagnostic means the usage text stands alone: the options scan well, but a value or
    // the shape is refused. The other rows get one line first, for an unknown letter or a missing
    // argument. In -vq the v is accepted and the line names q.
    const Case cases[] = {
        {{"-v"}, ""},
        {{"-v", "-p", "--"}, ""},
        {{"-r", "in", "x.sph"}, ""},
        {{"-f", "ra", "x.sph"}, ""},
        {{"-f", "mp3", "x.sph"}, ""},
        {{"-c", "3", "x.sph"}, ""},
        {{"-c0", "x.sph"}, ""},
        {{"-c", "", "x.sph"}, ""},
        {{"-x", "x.sph"}, "sndlift: illegal option -- x\n"},
        {{"-vq", "x.sph"}, "sndlift: illegal option -- q\n"},
        {{"-c"}, "sndlift: option requires an argument -- c\n"},
        {{"-v", "-f"}, "sndlift: option requires an argument -- f\n"},
        {{"-r"}, "sndlift: option requires an argument -- r\n"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = ts::runSndlift(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Equality over the whole stream fixes the order, diagnostic before usage, and rules out
        // further lines.
        EXPECT_EQ(r.err, c.diagnostic + usageText());
        EXPECT_FALSE(ts::exists(dir / "x.wav")) << "nothing is converted after a usage error";
    }
}

TEST(Options, SelectOutputFormChannelAndCoding) {
    // Each row: options, the output name, and its size for a 2-frame stereo file.
    struct Case {
        Args opts;
        const char* out;
        size_t size;
    };
    // Sizes are header plus data. 16-bit stereo is 44 + 2 frames x 2 channels x 2 bytes = 52, and
    // one channel halves the data to 4. Mu-law takes one byte a sample behind a 58-byte header, so
    // -vuc2 with raw leaves 2 x 1 x 1 = 2 bytes. Where options conflict the later one wins, and
    // format names match in any case and with letters added, as in rawdata.
    const Case cases[] = {
        {{}, "x.wav", 44 + 8},
        {{"-f", "wave"}, "x.wav", 44 + 8},
        {{"-f", "WAV"}, "x.wav", 44 + 8},
        {{"-fRIFF"}, "x.wav", 44 + 8},
        {{"-f", "Raw"}, "x.raw", 8},
        {{"-f", "rawdata"}, "x.raw", 8},
        {{"-c", "1"}, "x.wa1", 44 + 4},
        {{"-c1"}, "x.wa1", 44 + 4},
        {{"-c", "12"}, "x.wa1", 44 + 4},
        {{"-c", "2"}, "x.wa2", 44 + 4},
        {{"-c", "2", "-c", "1"}, "x.wa1", 44 + 4},
        {{"-p", "-u"}, "x.wav", 58 + 4},
        {{"-u", "-p"}, "x.wav", 44 + 8},
        {{"-vuc2", "-f", "raw"}, "x.ra2", 2},
        {{"-f", "raw", "-f", "wav"}, "x.wav", 44 + 8},
        {{"--", }, "x.wav", 44 + 8},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.opts) line += a + " ";
        SCOPED_TRACE(line);
        // A new directory for each row, because the listing below is compared in full and an
        // output of an earlier row would break it.
        ts::TempDir dir;
        ts::writeFile(dir / "x.sph", ts::sphereFile(kStereo, ts::le16({1, 2, 3, 4})));
        Args args = c.opts;
        args.push_back("x.sph");
        const auto r = ts::runSndlift(args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> expected{c.out, "x.sph"};
        // The listing is compared in sorted order, and the output's place depends on its name:
        // x.raw sorts before x.sph, x.wav after it.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ts::listTree(dir.path()), expected);
        // A failed EXPECT doesn't end the row, so the size is read only if the output is there.
        if (ts::exists(dir / c.out)) {
            EXPECT_EQ(ts::readFile(dir / c.out).size(), c.size);
        }
    }
}

// The trailing -c has no argument and would be a usage error if scanned as an option; status 0 and
// the two lines show both words were tried as files.
TEST(Options, AfterTheFirstFileNameTheyAreFileNames) {
    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", ts::sphereFile(kMono, ts::be16({1, 2, 3, 4})));
    const auto r = ts::runSndlift({"x.sph", "-v", "-c"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Unable to open input file -v\nUnable to open input file -c\n")
        << "-v and -c were not taken as options";
    EXPECT_TRUE(ts::exists(dir / "x.wav"));
}

TEST(ExitStatus, ZeroWhateverHappensToSingleFiles) {
    ts::TempDir dir;
    ts::makeDirs(dir / "in");
    ts::makeDirs(dir / "work");
    ts::writeFile(dir / "in/a.txt", "plain");
    ts::writeFile(dir / "in/bad.sph", ts::sphereFile({"channel_count -i 0"}, "data"));
    // Five arguments, four of which fail in different ways: a missing file, a missing directory,
    // an unusable header and a directory given without -r. The good one stands second, so the run
    // must go on after a failure, and the lines must follow argument order.
    const auto r = ts::runSndlift({"-v", dir / "in/missing.sph", dir / "in/a.txt", dir / "in/nodir/b.txt",
                                   dir / "in/bad.sph", dir / "in"},
                                  dir / "work");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Unable to open input file " + (dir / "in/missing.sph") + "\n" +
                         "copying " + (dir / "in/a.txt") + " to a.txt ... done\n" +
                         "Unable to open input file " + (dir / "in/nodir/b.txt") + "\n" +
                         "Incomplete/unusable sphere header in " + (dir / "in/bad.sph") + "\n" +
                         "Unable to open input file " + (dir / "in") + "\n");
    EXPECT_EQ(ts::readFile(dir / "work/a.txt"), "plain");
}

TEST(ExitStatus, ConversionOutputThatCannotBeCreatedEndsTheRun) {
    ts::TempDir dir;
    ts::makeDirs(dir / "in/sub");
    ts::makeDirs(dir / "work");
    ts::writeFile(dir / "in/a.sph", ts::sphereFile(kMono, ts::be16({1, 2, 3, 4})));
    ts::writeFile(dir / "in/sub/b.sph", ts::sphereFile(kMono, ts::be16({1, 2, 3, 4})));
    ts::writeFile(dir / "in/c.sph", ts::sphereFile(kMono, ts::be16({1, 2, 3, 4})));
    // The working directory has no sub/, so the second output cannot be created.
    const auto r =
        ts::runSndlift({dir / "in/a.sph", dir / "in/sub/b.sph", dir / "in/c.sph"}, dir / "work");
    // Unlike an input that can't be opened, this stops the run: a.wav, finished earlier, stays,
    // and c.sph is not reached.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Unable to open sub/b.wav as output\n");
    EXPECT_TRUE(ts::exists(dir / "work/a.wav"));
    EXPECT_FALSE(ts::exists(dir / "work/c.wav"));
}

TEST(ExitStatus, WorkingDirectoryThatCannotBeDetermined) {
    POSIX_HOST_ONLY("a removed working directory (Wine cannot start a program in one)");
    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", ts::sphereFile(kMono, ts::be16({1, 2, 3, 4})));
    // Runs inside a directory that has been removed.
    const auto r = ts::runSndlift({dir / "x.sph"}, dir.path(), "mkdir gone && cd gone && rmdir ../gone");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Unable to determine current working directory\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(ts::exists(dir / "x.wav"));
}

TEST(ArgumentExpansion, QuotedPatternsAndResponseFiles) {
    ts::TempDir dir;
    ts::makeDirs(dir / "d");
    for (const char* n : {"d/b.sph", "d/a.sph", "d/C.sph"})
        ts::writeFile(dir / n, ts::sphereFile(kMono, ts::be16({1, 2, 3, 4})));
    // The order b, a is the reverse of sorted order, and one name is quoted, so the run below
    // shows that the list's order is kept and the quotes are dropped.
    ts::writeFile(dir / "list", "d/b.sph\n'd/a.sph'\n");
    auto r = ts::runSndlift({"-v", "d/*.sph"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // Matches come in byte order, where capitals precede small letters: C, a, b.
    EXPECT_EQ(r.out,
              "converting d/C.sph to d/C.wav ... done\nconverting d/a.sph to d/a.wav ... done\n"
              "converting d/b.sph to d/b.wav ... done\n");
    r = ts::runSndlift({"-v", "-f", "raw", "@list"}, dir.path());
    EXPECT_EQ(r.out, "converting d/b.sph to d/b.raw ... done\nconverting d/a.sph to d/a.raw ... done\n");
    // A pattern without a match is kept as a literal file name, which then can't be opened.
    r = ts::runSndlift({"-v", "d/*.nope"}, dir.path());
    EXPECT_EQ(r.out, "Unable to open input file d/*.nope\n");
}

}  // namespace

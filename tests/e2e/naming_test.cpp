// Output names, the in-place rename of SPHERE inputs named like WAV files,
// outputs in the working directory, and the plain copy of other files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Args = std::vector<std::string>;
using Tree = std::vector<std::string>;

// Builds a SPHERE file of interleaved 16-bit little-endian samples that step by 100 from -50, so
// no two samples are equal: sphere(2) holds -50, 50, 150, 250, 350, 450 in three frames. The
// result depends on the arguments alone, so a test can call it again to get the expected bytes of
// an input instead of keeping a copy.
std::string sphere(int channels, int frames = 3) {
    std::vector<int> s;
    for (int i = 0; i < channels * frames; ++i) s.push_back(i * 100 - 50);
    return ts::sphereFile({"channel_count -i " + std::to_string(channels), "sample_count -i " + std::to_string(frames),
                           "sample_rate -i 8000", "sample_n_bytes -i 2", "sample_byte_format -s2 01",
                           "sample_coding -s3 pcm"},
                          ts::le16(s));
}

// The trees are compared as whole lists, so order matters. Sorting here lets the tables list the
// names in whatever order reads best, as in the row that has x.wa\xF6 before x.raw.
Tree sorted(Tree t) {
    std::sort(t.begin(), t.end());
    return t;
}

// One in-place run on a single input in an empty directory. The tree must be complete: a leftover
// temporary file or an input left under a second name fails the case as surely as a missing
// output.
struct InPlaceCase {
    const char* input;
    // Part of the naming rule: a channel choice changes the name only when the input has more than
    // one channel.
    int channels;
    Args opts;
    Tree tree;            // everything in the directory afterwards
    // Compared with the whole of standard output, so it includes the closing line feed. When the
    // input is renamed, the line shows its new name, not the one given on the command line.
    const char* verbose;  // the -v report
};

// Runs each case in a directory of its own and checks the report, the resulting tree and then the
// contents. The contents are told apart by their first bytes and not by name, because after a
// rename the input's old name belongs to the output.
void runInPlaceCases(const std::vector<InPlaceCase>& cases) {
    for (const auto& c : cases) {
        std::string line = c.input;
        for (const auto& a : c.opts) line += " " + a;
        SCOPED_TRACE(line);
        ts::TempDir dir;
        const std::string input = sphere(c.channels);
        ts::writeFile(dir / c.input, input);
        Args args = c.opts;
        // The arguments end up as -v, the case's options, then the input name.
        args.insert(args.begin(), "-v");
        args.push_back(c.input);
        const auto r = ts::runSndlift(args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.verbose);
        EXPECT_EQ(ts::listTree(dir.path()), sorted(c.tree));
        // Whatever the names, the SPHERE data survives and the output was made from it.
        const bool allChannels = c.channels == 1 || std::none_of(c.opts.begin(), c.opts.end(), [](const std::string& a) {
                                     // Matches both spellings in the tables, "-c" followed by a
                                     // separate number and the joined "-c2".
                                     return a.compare(0, 2, "-c") == 0;
                                 });
        // A file that starts with the SPHERE magic must be the input byte for byte, under
        // whichever name it now has. Anything else counts as output.
        for (const auto& name : c.tree) {
            const std::string bytes = ts::readFile(dir / name);
            if (bytes.compare(0, 7, "NIST_1A") == 0) {
                EXPECT_EQ(bytes, input) << name;
            } else if (allChannels) {
                // The output must end with the input's last sample. For two channels that is 450,
                // stored as C2 01. With one channel picked out this need not hold: channel 1 of
                // the same input ends with 350, which is why such cases skip the check.
                EXPECT_EQ(bytes.substr(bytes.size() - 2), input.substr(input.size() - 2)) << name;
            }
        }
    }
}

// The last three characters of the name are rewritten whether or not they follow a dot. For WAV
// the first two become "wa" and the third stays, so "ist" gives "wat" and "ere" gives "wae". A
// final h turns into v, or into the channel digit when one channel is taken from several: sph
// gives wav, wa1 or wa2. RAW follows the same pattern with "ra" and w. An input that already has
// its WAV output name must make way first, and moves to sph, sp1 or sp2.
TEST(InPlaceNames, Table) {
    const std::vector<InPlaceCase> cases = {
        {"x.sph", 2, {}, {"x.sph", "x.wav"}, "converting x.sph to x.wav ... done\n"},
        {"x.sph", 2, {"-c", "1"}, {"x.sph", "x.wa1"}, "converting x.sph to x.wa1 ... done\n"},
        {"x.sph", 2, {"-c", "2"}, {"x.sph", "x.wa2"}, "converting x.sph to x.wa2 ... done\n"},
        {"x.sph", 2, {"-f", "raw"}, {"x.raw", "x.sph"}, "converting x.sph to x.raw ... done\n"},
        {"x.sph", 2, {"-f", "raw", "-c", "1"}, {"x.ra1", "x.sph"}, "converting x.sph to x.ra1 ... done\n"},
        {"x.sph", 2, {"-c", "2", "-f", "raw"}, {"x.ra2", "x.sph"}, "converting x.sph to x.ra2 ... done\n"},
        {"x.sph", 1, {"-c", "2"}, {"x.sph", "x.wav"}, "converting x.sph to x.wav ... done\n"},
        {"x.sph", 1, {"-c", "1", "-f", "raw"}, {"x.raw", "x.sph"}, "converting x.sph to x.raw ... done\n"},
        {"x.sph", 3, {}, {"x.sph", "x.wav"}, "converting x.sph to x.wav ... done\n"},
        {"x.sph", 3, {"-f", "raw"}, {"x.raw", "x.sph"}, "converting x.sph to x.raw ... done\n"},
        {"x.sph", 3, {"-c", "2"}, {"x.sph", "x.wa2"}, "converting x.sph to x.wa2 ... done\n"},
        {"X.SPH", 1, {}, {"X.SPH", "X.wav"}, "converting X.SPH to X.wav ... done\n"},
        {"x.sp1", 2, {}, {"x.sp1", "x.wa1"}, "converting x.sp1 to x.wa1 ... done\n"},
        {"name.nist", 1, {}, {"name.nist", "name.nwat"}, "converting name.nist to name.nwat ... done\n"},
        {"a.sphere", 1, {}, {"a.sphere", "a.sphwae"}, "converting a.sphere to a.sphwae ... done\n"},
        {"abc", 1, {}, {"abc", "wac"}, "converting abc to wac ... done\n"},
        // RAW output: a SPHERE input named like a WAV file keeps its name.
        {"x.wav", 1, {"-f", "raw"}, {"x.raw", "x.wav"}, "converting x.wav to x.raw ... done\n"},
        // WAV output: the input takes a SPHERE-style name, the output the old one.
        {"x.wav", 1, {}, {"x.sph", "x.wav"}, "converting x.sph to x.wav ... done\n"},
        {"x.WAV", 1, {}, {"x.WAV", "x.sph"}, "converting x.sph to x.WAV ... done\n"},
        {"x.wav", 2, {"-c", "1"}, {"x.sp1", "x.wav"}, "converting x.sp1 to x.wav ... done\n"},
        {"x.wav", 2, {"-c", "2"}, {"x.sp2", "x.wav"}, "converting x.sp2 to x.wav ... done\n"},
        {"x.wa1", 2, {}, {"x.sp1", "x.wa1"}, "converting x.sp1 to x.wa1 ... done\n"},
    };
    runInPlaceCases(cases);
}

// Names in a one-byte encoding (Latin-1 here): each byte is a character of
// its own, and 0xC8, 0xE8 pass for h as in the DOS code pages. No Windows
// name holds such bytes: there every name is Unicode.
TEST(InPlaceNames, BytesOfOneByteEncodings) {
    // The bytes used are ASCII letters with the top bit set: 0xE8 is h (0x68) plus 0x80, 0xC8 is
    // H, 0xF6 is v and 0xD6 is V. The rows expect them to act as those letters, so x.sp\xC8
    // becomes x.wav, and x.Wa\xD6 counts as a WAV name whose input moves to x.sph.
    POSIX_HOST_ONLY("names that are not UTF-8");
    runInPlaceCases({
        {"x.sp\xC8", 2, {}, {"x.sp\xC8", "x.wav"}, "converting x.sp\xC8 to x.wav ... done\n"},
        {"x.sp\xE8", 2, {"-c2"}, {"x.sp\xE8", "x.wa2"}, "converting x.sp\xE8 to x.wa2 ... done\n"},
        {"x.wa\xF6", 1, {"-f", "raw"}, {"x.wa\xF6", "x.raw"}, "converting x.wa\xF6 to x.raw ... done\n"},
        {"x.Wa\xD6", 1, {}, {"x.Wa\xD6", "x.sph"}, "converting x.sph to x.Wa\xD6 ... done\n"},
    });
}

// When the SPHERE-style name is taken, the input stays where it is and the output gives way
// instead, with "mw" in place of "wa": x.mwv, or x.mw1 and x.mw2 for a chosen channel. Both files
// that were there before must come through unchanged.
TEST(InPlaceRename, NeverReplacesAnExistingFile) {
    struct Case {
        const char* input;
        int channels;
        Args opts;
        // Depends on the options: -c 1 on a stereo file wants x.sp1, so it is that name and not
        // x.sph that has to be occupied to block the rename.
        const char* taken;  // the SPHERE-style name that already exists
        const char* output;
    };
    const Case cases[] = {
        {"x.wav", 1, {}, "x.sph", "x.mwv"},
        {"x.wav", 2, {"-c", "1"}, "x.sp1", "x.mw1"},
        {"x.wav", 2, {"-c", "2"}, "x.sp2", "x.mw2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        ts::TempDir dir;
        const std::string input = sphere(c.channels);
        ts::writeFile(dir / c.input, input);
        ts::writeFile(dir / c.taken, "keep me");
        Args args = c.opts;
        args.insert(args.begin(), "-v");
        args.push_back(c.input);
        const auto r = ts::runSndlift(args, dir.path());
        EXPECT_EQ(r.status, 0);
        // The report replaces the usual "converting" line and still ends in "done", since the
        // conversion itself succeeds.
        EXPECT_EQ(r.out, std::string("unable to rename input ") + c.input + " -- output is " + c.output + " ... done\n");
        EXPECT_EQ(ts::readFile(dir / c.taken), "keep me");
        EXPECT_EQ(ts::readFile(dir / c.input), input);
        ASSERT_TRUE(ts::exists(dir / c.output));
        EXPECT_EQ(ts::readFile(dir / c.output).compare(0, 4, "RIFF"), 0);
    }
}

// A directory under the wanted name blocks the rename just as a file does, and leads to the same
// fallback name.
TEST(InPlaceRename, RefusedWhenTheTargetIsADirectory) {
    ts::TempDir dir;
    ts::writeFile(dir / "x.wav", sphere(1));
    ts::makeDirs(dir / "x.sph");
    const auto r = ts::runSndlift({"-v", "x.wav"}, dir.path());
    EXPECT_EQ(r.out, "unable to rename input x.wav -- output is x.mwv ... done\n");
    EXPECT_EQ(ts::readFile(dir / "x.wav"), sphere(1));
}

// In place, a plain file would be copied onto itself, so it is passed over without a line even
// under -v. The same kind of file is copied and reported when the working directory is elsewhere,
// as the Elsewhere tests show.
TEST(InPlace, OtherFilesAreLeftAloneSilently) {
    ts::TempDir dir;
    ts::makeDirs(dir / "sub");
    ts::writeFile(dir / "sub/readme.txt", "hello");
    ts::writeFile(dir / "sub/short.sph", "NIST_1A\n   10");  // no header length: a plain file
    const auto r = ts::runSndlift({"-v", "sub/readme.txt", "sub/short.sph"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ts::listTree(dir.path()), (Tree{"sub/", "sub/readme.txt", "sub/short.sph"}));
}

TEST(InPlace, RelativeDirectoriesAndTheWorkingDirectorySpelledOut) {
    ts::TempDir dir;
    ts::makeDirs(dir / "sub");
    ts::writeFile(dir / "sub/a.sph", sphere(1));
    ts::writeFile(dir / "b.sph", sphere(1));
    ts::writeFile(dir / "c.txt", "plain");
    // The first argument decides: a relative directory, "." or the working
    // directory's own spelling all mean in place, for every argument.
    const std::pair<Args, Tree> cases[] = {
        {{"sub/a.sph", "b.sph"}, {"b.sph", "b.wav", "c.txt", "sub/", "sub/a.sph", "sub/a.wav"}},
        {{"./b.sph", "c.txt"}, {"b.sph", "b.wav", "c.txt", "sub/", "sub/a.sph"}},
        {{dir / "b.sph", dir / "c.txt", "sub/a.sph"}, {"b.sph", "b.wav", "c.txt", "sub/", "sub/a.sph", "sub/a.wav"}},
        {{dir.path() + "//b.sph"}, {"b.sph", "b.wav", "c.txt", "sub/", "sub/a.sph"}},
    };
    // The cases share one directory. Without -v the runs print nothing, so the tree is what shows
    // whether an argument was handled in place.
    for (const auto& [args, tree] : cases) {
        SCOPED_TRACE(args.front());
        // Removes the outputs of the case before, or a stale sub/a.wav from the first case would
        // show up in the tree of the second. A failing unlink is expected here, since the outputs
        // do not exist before the first case.
        for (const char* out : {"b.wav", "sub/a.wav"}) unlink((dir / out).c_str());
        const auto r = ts::runSndlift(args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ts::listTree(dir.path()), tree);
    }
}

// The length that counts is that of the last path component: d/x has three characters in all but a
// name of one, and rewriting it would run over the slash. Three is the shortest length accepted,
// so xyz becomes waz. A skipped name neither stops the run nor changes the exit status.
TEST(InPlace, ShortNamesAreSkipped) {
    ts::TempDir dir;
    ts::makeDirs(dir / "d");
    for (const char* n : {"ab", "d/x", "d/xyz"}) ts::writeFile(dir / n, sphere(1));
    const auto r = ts::runSndlift({"-v", "ab", "d/x", "d/xyz"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Unable to derive an output name from ab: name shorter than 3 characters\n"
              "Unable to derive an output name from d/x: name shorter than 3 characters\n"
              "converting d/xyz to d/waz ... done\n");
    EXPECT_EQ(ts::listTree(dir.path()), (Tree{"ab", "d/", "d/waz", "d/x", "d/xyz"}));
}

// RAW naming keeps a last character other than h, so x.raa maps to itself. The refusal is printed
// into the progress line already begun, which is why it follows the dots directly, and the next
// argument is still converted.
TEST(InPlace, RawOutputOverTheInputIsRefused) {
    ts::TempDir dir;
    ts::writeFile(dir / "x.raa", sphere(1));
    ts::writeFile(dir / "y.sph", sphere(1));
    const auto r = ts::runSndlift({"-v", "-f", "raw", "x.raa", "y.sph"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "converting x.raa to x.raa ...Refusing to write x.raa: it is the input file itself\n ... failed\n"
              "converting y.sph to y.raw ... done\n");
    EXPECT_EQ(ts::readFile(dir / "x.raa"), sphere(1));
}

// Inputs that fail before conversion starts get one line with the reason, with no "converting"
// before it and no "failed" after it, and leave no output behind.
TEST(InPlace, UnusableInputGetsNoOutcome) {
    ts::TempDir dir;
    ts::writeFile(dir / "bad.sph", ts::sphereFile({"channel_count -i 1"}, "data"));
    std::string noEnd = sphere(1);
    // The replacement has the same eight characters, so the header keeps its size and the data its
    // offset. The missing end mark is then the one thing wrong with this file.
    noEnd.replace(noEnd.find("end_head"), 8, "end_heap");
    ts::writeFile(dir / "noend.sph", noEnd);
    const auto r = ts::runSndlift({"-v", "bad.sph", "noend.sph", "missing.sph"}, dir.path());
    EXPECT_EQ(r.out,
              "Incomplete/unusable sphere header in bad.sph\n"
              "Incomplete/unusable sphere header in noend.sph: no end_head line\n"
              "Unable to open input file missing.sph\n");
    EXPECT_EQ(ts::listTree(dir.path()), (Tree{"bad.sph", "noend.sph"}));
}

// Tests in which the program runs in "work" while its inputs lie in "in", so outputs land in the
// working directory and inputs are not renamed. GoogleTest makes a new fixture object for each
// test, so each starts with its own directory tree.
class Elsewhere : public ::testing::Test {
protected:
    void SetUp() override {
        ts::makeDirs(dir / "in/sub");
        ts::makeDirs(dir / "other");
        ts::makeDirs(dir / "work");
    }
    ts::RunResult run(const Args& args) { return ts::runSndlift(args, dir / "work"); }
    // The argument is appended after "in/" as it stands, so a leading slash yields a doubled one.
    // One test uses this to spell the same file in a second way.
    std::string in(const std::string& rel) { return dir / ("in/" + rel); }
    ts::TempDir dir;
};

TEST_F(Elsewhere, PlainFilesAreCopiedByteForByte) {
    // At 70000 bytes the file is larger than the 65536 the program reports as read in the
    // ShortWriteOfACopy test, so one such read cannot hold it. The pattern runs through all 256
    // byte values, zero and line feed among them, which would expose a copy done as text.
    std::string binary;
    for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 31) >> 3));
    ts::writeFile(in("big.bin"), binary);
    ts::writeFile(in("empty.txt"), "");
    ts::writeFile(in("header.sph"), "NIST_1A\n");  // states no header length: a plain file
    ts::writeFile(in("readme.txt"), "read me\n");
    const auto r = run({"-v", in("big.bin"), in("empty.txt"), in("header.sph"), in("readme.txt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "copying " + in("big.bin") + " to big.bin ... done\n" + "copying " + in("empty.txt") +
                         " to empty.txt ... done\n" + "copying " + in("header.sph") + " to header.sph ... done\n" +
                         "copying " + in("readme.txt") + " to readme.txt ... done\n");
    // Compares with == inside EXPECT_TRUE so that a mismatch prints the file's name instead of
    // tens of thousands of bytes.
    for (const char* n : {"big.bin", "empty.txt", "header.sph", "readme.txt"})
        EXPECT_TRUE(ts::readFile(dir / ("work/" + std::string(n))) == ts::readFile(in(n))) << n;
}

TEST_F(Elsewhere, LayoutBelowTheFirstDirectoryIsKept) {
    // The program does not create output directories here, so the matching one must exist
    // beforehand; CopyIntoAMissingDirectoryFails shows what happens otherwise.
    ts::makeDirs(dir / "work/sub");
    ts::writeFile(in("a.sph"), sphere(2));
    ts::writeFile(in("sub/b.wav"), sphere(2));
    ts::writeFile(in("sub/c.txt"), "c");
    // The last argument is sub/c.txt again with a doubled slash. It leads to the same output name,
    // so the second copy is refused although the two arguments differ as text.
    const auto r = run({"-v", "-c", "2", in("a.sph"), in("sub/b.wav"), in("sub/c.txt"), in("/sub/c.txt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "converting " + in("a.sph") + " to a.wa2 ... done\n" + "converting " + in("sub/b.wav") +
                         " to sub/b.wav ... done\n" + "copying " + in("sub/c.txt") + " to sub/c.txt ... done\n" +
                         // The same output once more: this run has written it already.
                         "copying " + in("/sub/c.txt") + " to sub/c.txt ...Refusing to write sub/c.txt from " +
                         in("/sub/c.txt") + ": this run has already written it\n ... failed\n");
    EXPECT_EQ(ts::listTree(dir / "work"), (Tree{"a.wa2", "sub/", "sub/b.wav", "sub/c.txt"}));
    EXPECT_EQ(ts::readFile(in("sub/b.wav")), sphere(2)) << "no rename when not in place";
}

TEST_F(Elsewhere, ArgumentsOutsideTheFirstDirectoryUseTheirOwnName) {
    ts::writeFile(in("a.sph"), sphere(1));
    ts::writeFile(dir / "other/b.sph", sphere(1));
    ts::writeFile(dir / "other/c.txt", "c");
    ts::writeFile(dir / "inx.sph", sphere(1));
    // As text this path starts with the first argument's directory, but the ".." leads out of it.
    // Cutting off the prefix would leave ../other/c.txt, a place outside the working directory, so
    // its own name c.txt is expected.
    const std::string up = dir / "in/../other/c.txt";
    // inx.sph shares the letters "in" with the first directory without lying below it, so the
    // prefix has to match whole path components. The final argument is the directory itself, which
    // is reported as an input that cannot be opened.
    const auto r = run({"-v", in("a.sph"), dir / "other/b.sph", up, dir / "inx.sph", dir / "in"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "converting " + in("a.sph") + " to a.wav ... done\n" + "converting " + (dir / "other/b.sph") +
                         " to b.wav ... done\n" + "copying " + up + " to c.txt ... done\n" + "converting " +
                         (dir / "inx.sph") + " to inx.wav ... done\n" + "Unable to open input file " + (dir / "in") +
                         "\n");
    EXPECT_EQ(ts::listTree(dir / "work"), (Tree{"a.wav", "b.wav", "c.txt", "inx.wav"}));
}

// The failed copy in the middle does not end the run, nor does it make the program forget what it
// wrote before: the repeated d.txt is still refused.
TEST_F(Elsewhere, CopyIntoAMissingDirectoryFails) {
    ts::writeFile(in("sub/c.txt"), "c");
    ts::writeFile(in("d.txt"), "d");
    const auto r = run({"-v", in("d.txt"), in("sub/c.txt"), in("d.txt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "copying " + in("d.txt") + " to d.txt ... done\n" + "copying " + in("sub/c.txt") +
                         " to sub/c.txt ...Unable to open sub/c.txt as output\n ... failed\n" + "copying " +
                         in("d.txt") + " to d.txt ...Refusing to write d.txt from " + in("d.txt") +
                         ": this run has already written it\n ... failed\n");
}

TEST_F(Elsewhere, ShortWriteOfACopy) {
    // The limit is 80 blocks of 512 bytes, which gives the 40960 in the report. XFSZ is ignored
    // because that signal would by default kill the program at the limit; with it ignored, the
    // write comes back short or fails and can be reported. The limit applies to each file and not
    // to the run, so small.txt still succeeds.
    POSIX_HOST_ONLY("the file size limit (ulimit -f) stands for the full disk");
    std::string big(100000, 'b');
    ts::writeFile(in("big.txt"), big);
    ts::writeFile(in("small.txt"), "s");
    // The file-size limit (in 512-byte blocks) stops the copy after 40960 bytes.
    const auto r = ts::runSndlift({"-v", in("big.txt"), in("small.txt")}, dir / "work", "trap '' XFSZ; ulimit -f 80");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "copying " + in("big.txt") + " to big.txt ...File-write error on big.txt: 65536 read, 40960 written\n"
                     " ... failed\n" + "copying " + in("small.txt") + " to small.txt ... done\n");
    EXPECT_FALSE(ts::exists(dir / "work/big.txt"));  // no partial output under the final name
    EXPECT_EQ(ts::listTree(dir / "work"), std::vector<std::string>{"small.txt"});
}

// The link makes the arguments' directory look different from the working directory, so the run is
// not taken as in place and x.wav is not renamed. Its output and that of a.txt would then land on
// the inputs themselves. The refusal has to come from recognising the same file behind two paths,
// since comparing the path texts would miss it. y.sph has a different output name and goes
// through.
TEST_F(Elsewhere, WorkingDirectoryThatIsTheInputDirectoryUnderAnotherName) {
    ts::TempDir other;
    ASSERT_EQ(symlink((dir / "in").c_str(), (other / "link").c_str()), 0);
    ts::writeFile(in("a.txt"), "keep");
    ts::writeFile(in("x.wav"), sphere(1));
    ts::writeFile(in("y.sph"), sphere(1));
    const std::string via = other / "link";
    const auto r = ts::runSndlift({"-v", via + "/a.txt", via + "/x.wav", via + "/y.sph"}, dir / "in");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "copying " + via + "/a.txt to a.txt ...Refusing to write a.txt: it is the input file itself\n"
                     " ... failed\n" + "converting " + via + "/x.wav to x.wav ...Refusing to write x.wav: it is the "
                     "input file itself\n ... failed\n" + "converting " + via + "/y.sph to y.wav ... done\n");
    EXPECT_EQ(ts::readFile(in("a.txt")), "keep");
    EXPECT_EQ(ts::readFile(in("x.wav")), sphere(1));
    EXPECT_TRUE(ts::exists(in("y.wav")));
}

}  // namespace

namespace {

TEST(LongPaths, WorkingDirectoryAndOutputPathsBeyondDosLimits) {
    POSIX_HOST_ONLY("Wine cannot start a program in a working directory of more than 260 characters (the Windows tables test long paths below a short one)");
    // A working directory of more than 255 characters and relative output
    // paths of more than 511: both are ordinary paths here.
    ts::TempDir dir;
    const std::string seg(100, 'd');
    // Three segments of 100 characters with their slashes add 303 to the working directory, and
    // the six of rel make 606, to which the file name adds 204. No single component passes 204
    // characters, so it is the length of the whole path that is tested.
    std::string work = dir / "w";
    for (int i = 0; i < 3; ++i) work += "/" + seg;
    std::string rel;
    for (int i = 0; i < 6; ++i) rel += seg + "/";
    ts::makeDirs(work + "/" + rel);
    ts::makeDirs(dir / ("in/" + rel));
    const std::string longName = std::string(200, 'n') + ".sph";
    ts::writeFile(dir / ("in/" + rel + longName), sphere(2));
    ts::writeFile(dir / ("in/" + rel + "notes.txt"), "notes");
    ts::writeFile(dir / "in/first.txt", "first");
    // Guards the premise: if the segments were shortened, the test would otherwise pass without
    // reaching either length.
    ASSERT_GT(work.size(), 255u);
    ASSERT_GT((rel + longName).size(), 511u);

    // first.txt comes first so that "in" becomes the base directory, and the other two keep the
    // long relative path below the working directory.
    const auto r = ts::runSndlift({dir / "in/first.txt", dir / ("in/" + rel + longName), dir / ("in/" + rel + "notes.txt")},
                                  work);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ts::readFile(work + "/first.txt"), "first");
    EXPECT_EQ(ts::readFile(work + "/" + rel + "notes.txt"), "notes");
    const std::string wav = ts::readFile(work + "/" + rel + std::string(200, 'n') + ".wav");
    EXPECT_EQ(wav.substr(0, 4), "RIFF");

    // In place from that working directory.
    ts::writeFile(work + "/" + rel + "x.sph", sphere(1));
    const auto inPlace = ts::runSndlift({"-v", rel + "x.sph"}, work);
    EXPECT_EQ(inPlace.out, "converting " + rel + "x.sph to " + rel + "x.wav ... done\n");
}

}  // namespace

namespace {

// On this host a colon is a character of a name like any other: "c:/x.sph"
// is the file x.sph in the directory "c:" below the working directory, and
// "1:take.sph" a file of the working directory. Both are in place.
TEST(ColonsInNames, AreOrdinaryCharacters) {
    POSIX_HOST_ONLY("a colon is part of a name only on POSIX hosts");
    ts::TempDir dir;
    ts::makeDirs(dir / "c:");
    ts::writeFile(dir / "c:/x.sph", sphere(1));
    ts::writeFile(dir / "1:take.sph", sphere(1));
    // One argument per run, because the first argument decides for the whole run whether it is in
    // place. In a joint run, the second name would not be put to that test.
    auto r = ts::runSndlift({"-v", "c:/x.sph"}, dir.path());
    EXPECT_EQ(r.out, "converting c:/x.sph to c:/x.wav ... done\n");
    r = ts::runSndlift({"-v", "1:take.sph"}, dir.path());
    EXPECT_EQ(r.out, "converting 1:take.sph to 1:take.wav ... done\n");
    EXPECT_EQ(ts::listTree(dir.path()), (Tree{"1:take.sph", "1:take.wav", "c:/", "c:/x.sph", "c:/x.wav"}));
}

}  // namespace

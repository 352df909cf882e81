// An output that is its own input: sndlift-cat refuses to write the file
// it reads, under any spelling, through links, as a second hard link, or as
// the file standard output is sent to, and leaves it untouched; a file that
// only holds the same bytes is not the input. sndlift refuses the same
// outputs with its own line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cat_support.h"
#include "test_support.h"

namespace {

using cat::catCmd;
using cat::quote;

std::string sample() { return ts::readFile(ts::samplesDir() + "/speech16_01.sph"); }

TEST(OutputIdentity, CatRefusesToWriteItsInput) {
    POSIX_HOST_ONLY("links and shell redirections");
    struct Case {
        std::string args;  // after the program, for the shell
        std::string err;
    };
    const std::string self = "it is the input file in.sph\n";
    ts::TempDir dir;
    const std::string abs = dir / "in.sph";
    const Case cases[] = {
        {"-o in.sph in.sph", "sndlift-cat: cannot write in.sph: " + self},
        {"-o ./in.sph in.sph", "sndlift-cat: cannot write ./in.sph: " + self},
        {"-o " + quote(abs) + " in.sph", "sndlift-cat: cannot write " + abs + ": " + self},
        {"-o ../" + dir.path().substr(dir.path().rfind('/') + 1) + "/in.sph -f raw in.sph",
         "sndlift-cat: cannot write ../" + dir.path().substr(dir.path().rfind('/') + 1) + "/in.sph: " + self},
        {"-f flac -o in.sph in.sph", "sndlift-cat: cannot write in.sph: " + self},
        {"-f raw -o hard.sph in.sph", "sndlift-cat: cannot write hard.sph: " + self},
        {"-o link.wav in.sph", "sndlift-cat: cannot write link.wav: " + self},
        {"-f flac -o sub/chain.wav in.sph", "sndlift-cat: cannot write sub/chain.wav: " + self},
        {"-o in.sph - < in.sph", "sndlift-cat: cannot write in.sph: it is the input file standard input\n"},
        {"in.sph >> in.sph", "sndlift-cat: cannot write standard output: " + self},
        {"-f raw in.sph 1<> in.sph", "sndlift-cat: cannot write standard output: " + self},
        {"-f flac hard.sph >> in.sph", "sndlift-cat: cannot write standard output: it is the input file hard.sph\n"},
        {"- < in.sph >> link.wav", "sndlift-cat: cannot write standard output: it is the input file standard input\n"},
        {"-o /dev/stdout in.sph >> in.sph", "sndlift-cat: cannot write /dev/stdout: " + self},
    };
    const std::string original = sample();
    ts::writeFile(dir / "in.sph", original);
    ts::makeDirs(dir / "sub");
    auto r = cat::sh("ln in.sph hard.sph && ln -s in.sph link.wav && ln -s ../link.wav sub/chain.wav", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto before = ts::listTree(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        r = cat::sh(catCmd() + " " + c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(ts::readFile(dir / "in.sph") == original) << "the input was changed";
        EXPECT_EQ(ts::listTree(dir.path()), before);
    }
    // The same bytes in another file are another file: that one is replaced.
    ts::writeFile(dir / "copy.sph", original);
    r = cat::sh(catCmd() + " -o copy.sph in.sph && " + catCmd() + " in.sph >> copy.sph", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ts::readFile(dir / "copy.sph").substr(0, 4), "RIFF");
    EXPECT_EQ(ts::readFile(dir / "copy.sph").size() % 2, 0u);
    EXPECT_TRUE(ts::readFile(dir / "in.sph") == original);
}

// sndlift's outputs are named after their inputs; an output name that
// leads to the input (a second hard link, a link, the input directory
// reached under another spelling) is refused, and the run goes on.
TEST(OutputIdentity, SndliftRefusesToWriteItsInput) {
    const std::string original = sample();
    ts::TempDir dir;
    ts::writeFile(dir / "a.sph", original);
    ts::writeFile(dir / "ok.sph", original);
    std::filesystem::create_hard_link(ts::u8path(dir / "a.sph"), ts::u8path(dir / "a.wav"));
    auto r = ts::runSndlift({"-v", "a.sph", "ok.sph"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "converting a.sph to a.wav ...Refusing to write a.wav: it is the input file itself\n ... failed\n"
              "converting ok.sph to ok.wav ... done\n");
    EXPECT_TRUE(ts::readFile(dir / "a.sph") == original);
    EXPECT_EQ(ts::readFile(dir / "ok.wav").substr(0, 4), "RIFF");
}

TEST(OutputIdentity, SndliftRefusesToWriteItsInputThroughLinks) {
    POSIX_HOST_ONLY("symbolic links");
    const std::string original = sample();
    ts::TempDir dir;
    ts::makeDirs(dir / "in");
    ts::writeFile(dir / "b.sph", original);
    ts::writeFile(dir / "in/c.sph", original);
    ts::writeFile(dir / "in/notes.txt", "plain");
    auto r = cat::sh("ln -s b.sph b.wav && ln -s in via", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = ts::runSndlift({"-v", "b.sph"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "converting b.sph to b.wav ...Refusing to write b.wav: it is the input file itself\n ... failed\n");
    // Mirrored from the input directory itself, named through a link: the
    // copy of notes.txt would be its input.
    r = ts::runSndlift({"-r", dir / "via/."}, dir / "in");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Refusing to write notes.txt: it is the input file itself\n"), std::string::npos) << r.out;
    for (const std::string f : {"b.sph", "in/c.sph"}) EXPECT_TRUE(ts::readFile(dir / f) == original) << f;
    EXPECT_EQ(ts::readFile(dir / "in/notes.txt"), "plain");
}

}  // namespace

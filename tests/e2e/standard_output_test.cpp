// A standard output that cannot take what is written (a full device, a
// closed descriptor) fails the run: one line on standard error naming the
// program, a non-zero status; where nothing was to be written there, the
// run is not failed for it.
#include <gtest/gtest.h>

#include <string>

#include "cat_support.h"
#include "test_support.h"

namespace {

using cat::catCmd;

struct Case {
    std::string args;  // for the shell, redirections included
    int status;
    std::string err;
};

TEST(StandardOutput, CatReportsEveryFailedWrite) {
    POSIX_HOST_ONLY("/dev/full and closed descriptors");
    const std::string full = "No space left on device\n";
    const std::string closed = "Bad file descriptor\n";
    const Case cases[] = {
        {"--info x.sph > /dev/full", 1, "sndlift-cat: write error: " + full},
        {"--info --md5 x.sph > /dev/full", 1, "sndlift-cat: write error: " + full},
        {"--info x.sph >&-", 1, "sndlift-cat: write error: " + closed},
        {"--info x.sph missing.sph > /dev/full", 1,
         "sndlift-cat: cannot open missing.sph: No such file or directory\nsndlift-cat: write error: " + full},
        {"--help > /dev/full", 1, "sndlift-cat: write error: " + full},
        {"--version >&-", 1, "sndlift-cat: write error: " + closed},
        {"x.sph > /dev/full", 1, "sndlift-cat: cannot write standard output: " + full},
        {"-f flac x.sph > /dev/full", 1, "sndlift-cat: cannot write standard output: " + full},
        {"-f raw x.sph >&-", 1, "sndlift-cat: cannot write standard output: " + closed},
        {"-o /dev/full x.sph", 1, "sndlift-cat: cannot write /dev/full: " + full},
        {"-f flac -o /dev/full x.sph", 1, "sndlift-cat: cannot write /dev/full: " + full},
        // Nothing for standard output: nothing lost, even where it is closed.
        {"-o out.wav x.sph >&-", 0, ""},
        {"-o out.wav missing.sph >&-", 1, "sndlift-cat: cannot open missing.sph: No such file or directory\n"},
    };
    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", ts::readFile(ts::samplesDir() + "/speech16_01.sph"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = cat::sh(catCmd() + " " + c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(ts::readFile(dir / "out.wav").substr(0, 4), "RIFF");
}

// On Windows the C library may not keep the reason of a failed flush:
// the line is then "sndlift: write error" alone.
void expectWriteError(const std::string& err, const std::string& reason) {
    if (ts::windowsTarget() && err == "sndlift: write error\n") return;
    EXPECT_EQ(err, "sndlift: write error: " + reason + "\n");
}

TEST(StandardOutput, SndliftFailsARunWhoseLogIsLost) {
    const std::string sample = ts::readFile(ts::samplesDir() + "/speech16_01.sph");
    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", sample);
    // A tree whose log (about 200 KB) fills standard output's buffer many
    // times over, so that writes fail in the middle of the run too.
    ts::makeDirs(dir / "tree/d");
    for (int i = 0; i < 2000; ++i) ts::writeFile(dir / ("tree/d/file-with-a-long-name-" + std::to_string(i) + ".txt"), "t");
    const std::string full = "No space left on device";
    const std::string closed = "Bad file descriptor";
    struct SndliftCase {
        std::vector<std::string> args;
        std::string redirect;  // of standard output, for the shell
        std::string reason;    // "": the run succeeds, silent
    };
    const SndliftCase cases[] = {
        {{"-v", "x.sph"}, "exec > /dev/full", full},
        {{"-v", "x.sph"}, "exec >&-", closed},
        {{"missing.sph"}, "exec > /dev/full", full},
        {{"-v", "-r", dir / "tree"}, "exec > /dev/full", full},
        // Nothing to report: the run succeeds as it would anywhere.
        {{"x.sph"}, "exec > /dev/full", ""},
        {{"x.sph"}, "exec >&-", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back() + ", " + c.redirect);
        ts::TempDir out;
        const bool tree = c.args.size() > 1 && c.args[1] == "-r";
        const auto r = ts::runSndlift(c.args, tree ? out.path() : dir.path(), c.redirect);
        if (tree) {
            EXPECT_EQ(ts::listTree(out.path()).size(), 2001u);  // d/ and its files, mirrored all the same
        }
        if (c.reason.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 1);
            expectWriteError(r.err, c.reason);
        }
    }
    // The conversions were done all the same.
    EXPECT_EQ(ts::readFile(dir / "x.wav").substr(0, 4), "RIFF");
}

}  // namespace

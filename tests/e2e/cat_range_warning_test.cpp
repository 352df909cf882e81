// sndlift-cat ranges that reach past the end of the data: the output is the
// part of the range the data holds, as before, and one warning line on
// standard error says so (none with -q, none for a range the data holds).
// Bounds in seconds may be written with an exponent, as %g writes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cat_support.h"
#include "test_support.h"

namespace {

using cat::catCmd;
using cat::quote;

TEST(CatRangeWarning, ARangePastTheEndWarnsOnceAndWritesWhatTheDataHolds) {
    struct Case {
        std::string range;    // as given
        std::string clipped;  // a range the data holds, with the same frames
        std::string dataEnd;  // in the warning: where the data ends; "" for no warning
    };
    // Both files hold 8000 frames at 16000 Hz: 0.5 seconds.
    const Case cases[] = {
        {"-t 100:200", "-s 8000:8000", "0.500000 seconds"},
        {"-t 0.4:0.6", "-t 0.4:0.5", "0.500000 seconds"},
        {"-t 0.6:", "-s 8000:", "0.500000 seconds"},
        {"-t 4e-1:6E-01", "-t 0.4:0.5", "0.500000 seconds"},
        {"-s 7000:9000", "-s 7000:8000", "8000 frames"},
        {"-s 8001:", "-s 8000:", "8000 frames"},
        {"-t 0.4:0.5", "-t 0.4:0.5", ""},
        {"-t 0.5:", "-t 0.5:", ""},
        {"-t 1e-1:2.5e-1", "-s 1600:4000", ""},
        {"-s 0:8000", "-s :", ""},
    };
    ts::TempDir dir;
    for (const std::string file : {"speech16_01.sph", "shorten16.sph"}) {
        const std::string path = quote(ts::samplesDir() + "/" + file);
        for (const Case& c : cases) {
            for (const std::string format : {"wav", "raw", "flac"}) {
                SCOPED_TRACE(file + " " + c.range + " -f " + format);
                const std::string convert = catCmd() + " -f " + format + " ";
                const ts::RunResult want = cat::sh(convert + c.clipped + " " + path + " > want", dir.path());
                ASSERT_EQ(want.status, 0) << want.err;
                ASSERT_EQ(want.err, "");
                const std::string warning =
                    c.dataEnd.empty() ? ""
                                      : "sndlift-cat: Warning: " + c.range + " reaches past the end of %s (the data ends at " +
                                            c.dataEnd + ")\n";
                struct Run {
                    std::string command, name;
                    std::string before;  // the warnings the input gives in any case
                };
                // Stored data from a pipe, read once (not for WAV), has no known size.
                const std::string unknownSize = file == "speech16_01.sph" && format != "wav"
                                                    ? "sndlift-cat: Warning: unable to determine size of standard input\n"
                                                    : "";
                const Run runs[] = {{convert + c.range + " " + path + " > got", ts::samplesDir() + "/" + file, ""},
                                    {"cat " + path + " | " + convert + c.range + " - > got", "standard input", unknownSize},
                                    {convert + c.range + " -o got " + path, ts::samplesDir() + "/" + file, ""}};
                for (const Run& run : runs) {
                    const ts::RunResult r = cat::sh(run.command, dir.path());
                    EXPECT_EQ(r.status, 0);
                    std::string line = run.before + warning;
                    if (const auto at = line.find("%s"); at != std::string::npos) line.replace(at, 2, run.name);
                    EXPECT_EQ(r.err, line) << run.command;
                    EXPECT_EQ(ts::readFile(dir / "got"), ts::readFile(dir / "want")) << run.command;
                }
                const ts::RunResult quiet = cat::sh(convert + "-q " + c.range + " " + path + " > got", dir.path());
                EXPECT_EQ(quiet.err, "");
                EXPECT_EQ(ts::readFile(dir / "got"), ts::readFile(dir / "want"));
            }
        }
    }
}

}  // namespace

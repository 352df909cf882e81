// A second write of one output is refused wherever the walk has been in
// between: what a run keeps of its outputs goes only with the directories
// it has left, never while a later input could still map to one of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string monoSphere(const std::vector<int>& samples) {
    return ts::sphereFile({"channel_count -i 1", "sample_count -i " + std::to_string(samples.size()),
                           "sample_rate -i 16000", "sample_n_bytes -i 2", "sample_byte_format -s2 01",
                           "sample_coding -s3 pcm"},
                          ts::le16(samples));
}

TEST(WrittenOutputs, ASecondInputOfOneOutputNameIsRefusedWhateverTheWalkVisitedBetween) {
    POSIX_HOST_ONLY("the listing order and the naming thread of a POSIX host");
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        bool outputDirsExist;  // from an earlier run: names are looked up there
    };
    const Case cases[] = {
        {"mirror directories made by the run", {}, false},
        {"mirror directories there before the run", {}, true},
        {"verbose", {"-v"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::TempDir dir;
        // In each directory an input x.sph and a plain x.wav, both mapping to
        // x.wav, with sub-directories full of files that the listing puts
        // before, between or after them; and the same deeper down.
        for (const std::string d : {"in/p", "in/p/q"}) {
            for (int s = 0; s < 12; ++s) ts::makeDirs(dir / (d + "/s" + std::to_string(s)));
            ts::writeFile(dir / (d + "/x.sph"), monoSphere({1, 2, 3}));
            ts::writeFile(dir / (d + "/x.wav"), "plain");
            for (int s = 0; s < 12; ++s)
                for (int f = 0; f < 3; ++f)
                    ts::writeFile(dir / (d + "/s" + std::to_string(s) + "/f" + std::to_string(f) + ".txt"), "f");
        }
        ts::makeDirs(dir / "out");
        if (c.outputDirsExist) ts::makeDirs(dir / "out/p/q");
        std::vector<std::string> args = c.flags;
        args.insert(args.end(), {"-r", dir / "in"});
        const ts::RunResult r = ts::runSndlift(args, dir / "out");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const std::string d : {"p", "p/q"}) {
            const std::string refused = "Refusing to write " + d + "/x.wav from " + (dir / "in/") + d + "/x.";
            const size_t at = r.out.find(refused);
            ASSERT_NE(at, std::string::npos) << d << ":\n" << r.out;
            EXPECT_EQ(r.out.find(refused, at + 1), std::string::npos) << "refused once";
            // The one written first is there, whole.
            const bool sphereFirst = r.out.compare(at + refused.size(), 3, "wav") == 0;
            const std::string got = ts::readFile(dir / ("out/" + d + "/x.wav"));
            if (sphereFirst)
                EXPECT_EQ(got.substr(0, 4), "RIFF") << d;
            else
                EXPECT_EQ(got, "plain") << d;
        }
    }
}

}  // namespace

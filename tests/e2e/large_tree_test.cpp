// A tree of hundreds of thousands of small files, mirrored with -r: the
// naming thread takes over each output hundreds of thousands of times, and
// the run ends (a bound on its time kills a run that stops instead), with
// every output complete and correct, nothing printed, and a peak memory
// that does not grow with the tree.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>

#include "test_support.h"

namespace {

TEST(LargeTree, AMirrorOfHundredsOfThousandsOfFilesEndsCompleteAndCorrect) {
    POSIX_HOST_ONLY("outputs are named by a second thread only where files can be made unnamed");
    // 300,000 files take the plain build some ten seconds; a build under a
    // sanitizer, many times slower, gets a tenth of them (ThreadSanitizer
    // runs them three times).
    const bool sanitized = ts::kSanitized || ts::kThreadSanitized;
    const int dirs = sanitized ? 30 : 300, perDir = 1000, runs = ts::kThreadSanitized ? 3 : 1;
    ts::TempDir tree;
    // One plain file in ten: copied, not converted.
    ts::makeSmallFileTree(tree.path(), dirs, perDir);
    if (HasFatalFailure()) return;
    struct Emptied {
        const ts::TempDir& dir;
        ~Emptied() { ts::emptyDirectory(dir.path()); }
    } emptied{tree};
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        ts::TempDir out;
        // A run that stops for good is killed and fails here.
        const ts::RunResult r =
            ts::runProgram({"/usr/bin/timeout", "-s", "KILL", "300", ts::binPath(), "-r", tree.path()}, out.path());
        ASSERT_EQ(r.status, 0) << (r.status == 128 + 9 ? "the run stopped and was killed" : r.out + r.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        // The run's memory does not grow with the tree: what it keeps of the
        // outputs written (to refuse a second write of one) goes with each
        // directory the walk leaves. Holding every output's identity took
        // 15 MiB here, 3.5 MiB without them; the largest of this process's
        // children so far is the run.
        if (!sanitized) {
            struct rusage children {};
            ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
            EXPECT_LT(children.ru_maxrss, 8 * 1024) << "peak memory in KiB";
        }
        ts::expectSmallFileTreeMirror(out.path(), dirs, perDir);
        ts::emptyDirectory(out.path());
    }
}

}  // namespace

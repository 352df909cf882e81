// A tree of hundreds of thousands of small files, mirrored with -r: the
// naming thread takes over each output hundreds of thousands of times, and
// the run ends (a bound on its time kills a run that stops instead), with
// every output complete and correct, nothing printed, and a peak memory
// that does not grow with the tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Samples that name their file: no output can pass for another's.
std::vector<int> samplesOf(int dir, int file) {
    return {dir, file, -dir, -file, dir ^ file, 12345, -23456, file * 7 % 32768};
}

void put(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
    ASSERT_EQ(close(fd), 0);
}

int entriesIn(const std::string& dir) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// Removes everything below `dir` in one pass (TempDir's removal, made for
// trees whose permissions tests take away, walks a tree three times over).
void emptyDirectory(const std::string& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
}

std::string sphereOf(int dir, int file) {
    const std::vector<int> s = samplesOf(dir, file);
    return ts::sphereFile({"channel_count -i 1", "sample_count -i " + std::to_string(s.size()), "sample_rate -i 16000",
                           "sample_n_bytes -i 2", "sample_byte_format -s2 01", "sample_coding -s3 pcm"},
                          ts::le16(s));
}

TEST(LargeTree, AMirrorOfHundredsOfThousandsOfFilesEndsCompleteAndCorrect) {
    POSIX_HOST_ONLY("outputs are named by a second thread only where files can be made unnamed");
    // 300,000 files take the plain build some ten seconds; a build under a
    // sanitizer, many times slower, gets a tenth of them (ThreadSanitizer
    // runs them three times).
    const bool sanitized = ts::kSanitized || ts::kThreadSanitized;
    const int dirs = sanitized ? 30 : 300, perDir = 1000, runs = ts::kThreadSanitized ? 3 : 1;
    ts::TempDir tree;
    for (int d = 0; d < dirs; ++d) {
        // Appended, not "d" + ...: g++ 12 warns falsely (-Wrestrict) there.
        std::string name = "d";
        name += std::to_string(d);
        const std::string dir = tree / name;
        ts::makeDirs(dir);
        for (int f = 0; f < perDir; ++f) {
            // One plain file in ten: copied, not converted.
            if (f % 10 == 9)
                put(dir + "/p" + std::to_string(f) + ".txt", "plain " + std::to_string(d) + "/" + std::to_string(f));
            else
                put(dir + "/f" + std::to_string(f) + ".sph", sphereOf(d, f));
        }
        if (HasFatalFailure()) return;
    }
    struct Emptied {
        const ts::TempDir& dir;
        ~Emptied() { emptyDirectory(dir.path()); }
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
        for (int d = 0; d < dirs; ++d) {
            const std::string dir = out / ("d" + std::to_string(d));
            for (int f = 0; f < perDir; ++f) {
                if (f % 10 == 9) {
                    ASSERT_EQ(ts::readFile(dir + "/p" + std::to_string(f) + ".txt"),
                              "plain " + std::to_string(d) + "/" + std::to_string(f));
                    continue;
                }
                const std::string wav = ts::readFile(dir + "/f" + std::to_string(f) + ".wav");
                const std::string data = ts::le16(samplesOf(d, f));
                ASSERT_EQ(wav.size(), 44 + data.size()) << dir << "/f" << f << ".wav";
                ASSERT_EQ(wav.substr(0, 4), "RIFF");
                ASSERT_EQ(wav.substr(44), data) << dir << "/f" << f << ".wav";
            }
        }
        // Nothing else: no temporary file left behind.
        EXPECT_EQ(entriesIn(out.path()), dirs);
        for (int d = 0; d < dirs; ++d) EXPECT_EQ(entriesIn(out / ("d" + std::to_string(d))), perDir) << d;
        emptyDirectory(out.path());
    }
}

}  // namespace

// Several runs of one command on one tree at once end as one run would:
// status 0 for each, no line that one run would not print, every output
// complete and correct, no temporary file left. Mirrored (four runs into
// one output directory) and in place (four runs in one tree).
//
// POSIX hosts only: the runs are started side by side by the shell.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr int kRuns = 4;
constexpr int kRepeats = 10;

std::string monoSphere(int seed, int count) {
    std::vector<int> samples;
    for (int i = 0; i < count; ++i) samples.push_back(((i * 7919 + seed * 104729) % 60001) - 30000);
    return ts::sphereFile({"channel_count -i 1", "sample_count -i " + std::to_string(count), "sample_rate -i 16000",
                           "sample_n_bytes -i 2", "sample_byte_format -s2 01", "sample_coding -s3 pcm"},
                          ts::le16(samples));
}

// Three directories of SPHERE files named .sph and named like WAV files
// (which an in-place run renames before converting), and plain files.
void makeTree(const std::string& top) {
    for (int d = 0; d < 3; ++d) {
        const std::string dir = top + "/d0" + std::to_string(d);
        ts::makeDirs(dir);
        for (int f = 0; f < 30; ++f) {
            const std::string stem = dir + "/f" + std::to_string(100 + f);
            const int seed = d * 100 + f;
            ts::writeFile(stem + (f % 3 == 0 ? ".wav" : ".sph"), monoSphere(seed, 200 + seed));
            if (f % 5 == 0) ts::writeFile(stem + ".txt", "plain " + std::to_string(seed) + "\n");
        }
    }
}

// Every file below `dir`, by relative path, with its bytes.
std::map<std::string, std::string> treeContents(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& rel : ts::listTree(dir))
        files[rel] = rel.back() == '/' ? std::string() : ts::readFile(dir + "/" + rel);
    return files;
}

// The relative paths whose presence or bytes differ between two trees.
std::vector<std::string> differences(const std::map<std::string, std::string>& got,
                                     const std::map<std::string, std::string>& want) {
    std::vector<std::string> paths;
    for (const auto& [rel, bytes] : want)
        if (!got.count(rel) || got.at(rel) != bytes) paths.push_back(rel);
    for (const auto& [rel, bytes] : got)
        if (!want.count(rel)) paths.push_back(rel + " (extra)");
    return paths;
}

std::set<std::string> linesOf(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

struct Outcome {
    int status;
    std::string out, err;
};

// `kRuns` runs of sndlift with `args` started at once in `cwd`; their
// standard output and error are kept in `logs`, outside the tree.
std::vector<Outcome> runTogether(const std::vector<std::string>& args, const std::string& cwd, const std::string& logs) {
    std::string script = "for j in";
    for (int j = 0; j < kRuns; ++j) (script += ' ') += std::to_string(j);
    script += "; do ( /usr/bin/timeout 60 \"$0\" \"$@\" >\"$L/o$j\" 2>\"$L/e$j\"; echo $? >\"$L/s$j\" ) & done; wait";
    std::vector<std::string> argv{"/bin/sh", "-c", "L='" + logs + "'; " + script, ts::binPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ts::RunResult all = ts::runProgram(argv, cwd);
    EXPECT_EQ(all.status, 0) << all.err;
    std::vector<Outcome> outcomes;
    for (int j = 0; j < kRuns; ++j) {
        const std::string n = std::to_string(j);
        outcomes.push_back({std::stoi(std::string("0") + ts::readFile(logs + "/s" + n)), ts::readFile(logs + "/o" + n),
                            ts::readFile(logs + "/e" + n)});
    }
    return outcomes;
}

// Each run ends with status 0 and prints only lines the single run printed.
void expectLikeOneRun(const std::vector<Outcome>& outcomes, const ts::RunResult& single, int repeat) {
    const std::set<std::string> allowedOut = linesOf(single.out), allowedErr = linesOf(single.err);
    for (const Outcome& o : outcomes) {
        EXPECT_EQ(o.status, 0) << "repeat " << repeat << "\n" << o.out << o.err;
        for (const std::string& line : linesOf(o.out))
            EXPECT_TRUE(allowedOut.count(line)) << "repeat " << repeat << ": " << line;
        for (const std::string& line : linesOf(o.err))
            EXPECT_TRUE(allowedErr.count(line)) << "repeat " << repeat << ": " << line;
    }
}

class ConcurrentRuns : public ::testing::Test {
protected:
    void SetUp() override {
        if (ts::windowsTarget()) GTEST_SKIP() << "runs started side by side by a POSIX shell";
        makeTree(dir / "src");
        ts::makeDirs(dir / "logs");
    }
    ts::TempDir dir;
};

TEST_F(ConcurrentRuns, MirroringIntoOneDirectory) {
    const std::string src = dir / "src";
    ts::makeDirs(dir / "ref");
    const ts::RunResult single = ts::runSndlift({"-r", src}, dir / "ref");
    ASSERT_EQ(single.status, 0) << single.out << single.err;
    const auto want = treeContents(dir / "ref");
    ASSERT_EQ(want.size(), 3u + 3u * (30u + 6u));
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        const std::string out = dir / ("out" + std::to_string(repeat));
        ts::makeDirs(out);
        expectLikeOneRun(runTogether({"-r", src}, out, dir / "logs"), single, repeat);
        EXPECT_EQ(differences(treeContents(out), want), std::vector<std::string>{}) << "repeat " << repeat;
        std::filesystem::remove_all(ts::u8path(out));
    }
}

TEST_F(ConcurrentRuns, InPlaceInOneTree) {
    const auto copyOfSource = [&](const std::string& to) {
        std::filesystem::copy(ts::u8path(dir / "src"), ts::u8path(to), std::filesystem::copy_options::recursive);
    };
    copyOfSource(dir / "ref");
    const ts::RunResult single = ts::runSndlift({"-r", "."}, dir / "ref");
    ASSERT_EQ(single.status, 0) << single.out << single.err;
    const auto want = treeContents(dir / "ref");
    // Every SPHERE file has its WAV output; those named like WAV files were moved first.
    ASSERT_EQ(want.size(), 3u + 3u * (30u + 30u + 6u));
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        const std::string tree = dir / ("tree" + std::to_string(repeat));
        copyOfSource(tree);
        expectLikeOneRun(runTogether({"-r", "."}, tree, dir / "logs"), single, repeat);
        EXPECT_EQ(differences(treeContents(tree), want), std::vector<std::string>{}) << "repeat " << repeat;
        std::filesystem::remove_all(ts::u8path(tree));
    }
}

// Another run's temporary names (or a killed run's) met by a walk are not
// inputs: neither mirrored nor converted, and no line names them; names
// that merely look like them are ordinary files.
TEST_F(ConcurrentRuns, TemporaryNamesAreNeverInputs) {
    const std::string src = dir / "names";
    ts::makeDirs(src);
    const std::string sphere = monoSphere(1, 300);
    for (const char* temp : {".f.wav.sndlift-4242-0", ".f.wav.sndlift-4242-7-link"}) ts::writeFile(src + "/" + temp, sphere);
    for (const char* plain : {".f.wav.sndlift-4242", "f.sndlift-1-2"}) ts::writeFile(src + "/" + plain, "plain\n");
    ts::makeDirs(dir / "mirror");
    const ts::RunResult mirrored = ts::runSndlift({"-v", "-r", src}, dir / "mirror");
    EXPECT_EQ(mirrored.status, 0) << mirrored.out << mirrored.err;
    EXPECT_EQ(ts::listTree(dir / "mirror"), (std::vector<std::string>{".f.wav.sndlift-4242", "f.sndlift-1-2"}));
    EXPECT_EQ(mirrored.out.find(".sndlift-4242-"), std::string::npos) << mirrored.out;
    const ts::RunResult inPlace = ts::runSndlift({"-v", "-r", "."}, src);
    EXPECT_EQ(inPlace.status, 0) << inPlace.out << inPlace.err;
    EXPECT_EQ(inPlace.out, "");
    EXPECT_EQ(ts::listTree(src).size(), 4u);
}

}  // namespace

// Recursive runs over trees deeper than the limit on open descriptors, and
// deeper than any path can name: every file at every depth is converted or
// copied, in place and mirrored, with the lines a shallow tree gives.
#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The depths that hold files: the top, the first levels, either side of
// the sixteen directories the walk keeps open, the middle and the bottom.
std::vector<int> fileDepths(int levels) { return {0, 1, 15, 16, 17, 40, levels / 2, levels - 1, levels}; }

// The files at `depth`: a SPHERE file and a plain one.
std::string named(const char* prefix, int depth, const char* suffix) {
    std::string name = prefix;
    name += std::to_string(depth);
    return name + suffix;
}
std::string sphereName(int depth) { return named("s", depth, ""); }  // .sph, and .wav converted
std::string plainName(int depth) { return named("p", depth, ".txt"); }
std::string plainBytes(int depth) { return named("plain file at depth ", depth, "\n"); }

int chainLevels = 0;
constexpr int kDescriptors = 64;

// The end of a line too long to show.
std::string tail(const std::string& line) { return line.substr(line.size() > 160 ? line.size() - 160 : 0); }

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<ts::DeepFile> filesAt(int depth) {
    for (int d : fileDepths(chainLevels))
        if (d == depth)
            return {{sphereName(depth) + ".sph", ts::readFile(ts::samplesDir() + "/speech16_01.sph")},
                    {plainName(depth), plainBytes(depth)}};
    return {};
}

struct DeepCase {
    int levels;
    bool inPlace;
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.levels << " levels" << (c.inPlace ? " in place" : " mirrored"); }

class DeepTree : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepTree, EveryFileAtEveryDepthIsConverted) {
    POSIX_HOST_ONLY("descriptor limits and paths beyond PATH_MAX");
    const DeepCase c = GetParam();
    ts::TempDir tmp;
    chainLevels = c.levels;
    const std::string tree = tmp / "tree";
    ts::makeDeepChain(tree, c.levels, "d", filesAt);

    // What one file converts to, given on its own.
    ts::makeDirs(tmp / "single");
    ts::writeFile(tmp / "single/x.sph", ts::readFile(ts::samplesDir() + "/speech16_01.sph"));
    ASSERT_EQ(ts::runSndlift({"x.sph"}, tmp / "single").status, 0);
    const std::string wav = ts::readFile(tmp / "single/x.wav");
    ASSERT_EQ(wav.substr(0, 4), "RIFF");

    const std::string out = c.inPlace ? tree : tmp / "out";
    if (!c.inPlace) ts::makeDirs(out);
    const ts::RunResult r = ts::runProgram({"/usr/bin/timeout", "120", ts::binPath(), "-v", "-r", c.inPlace ? "." : tree},
                                           out, ts::descriptorLimit(kDescriptors));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // One line per SPHERE file, the names whole however long (in listing
    // order, which decides whether a directory's files come before or
    // after what lies below it).
    std::vector<std::string> want;
    std::string dir = c.inPlace ? "." : tree;
    std::string rel;
    int at = 0;
    for (int d : fileDepths(c.levels)) {
        for (; at < d; ++at) {
            dir += "/d";
            rel += "d/";
        }
        const std::string s = sphereName(d);
        const std::string p = plainName(d);
        want.push_back("converting " + dir + "/" + s + ".sph to " + (c.inPlace ? dir + "/" : rel) + s +
                       ".wav ... done");
        if (!c.inPlace) want.push_back("copying " + dir + "/" + p + " to " + rel + p + " ... done");
    }
    std::sort(want.begin(), want.end());
    const std::vector<std::string> got = sortedLines(r.out);
    EXPECT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (got[i] != want[i]) {
            ADD_FAILURE() << "line " << i << " (of sorted output) ends in ..." << tail(got[i]) << ", not ..."
                          << tail(want[i]);
            break;
        }

    for (int d : fileDepths(c.levels)) {
        SCOPED_TRACE(named("depth ", d, ""));
        const std::string s = sphereName(d);
        const std::string p = plainName(d);
        bool found = false;
        EXPECT_EQ(ts::readDeepFile(out, d, "d", s + ".wav", found), wav);
        EXPECT_TRUE(found);
        EXPECT_EQ(ts::readDeepFile(out, d, "d", p, found), plainBytes(d));
        EXPECT_TRUE(found);
    }
    // Gone before the temporary directory goes, which would look at every
    // directory by its whole path.
    ts::removeDeepTree(tree);
    if (!c.inPlace) ts::removeDeepTree(out);
}

// 120 levels: more directories than kDescriptors; 5,000 levels: paths of
// 10,000 bytes and more.
INSTANTIATE_TEST_SUITE_P(Depths, DeepTree,
                         ::testing::Values(DeepCase{120, false}, DeepCase{120, true}, DeepCase{5000, false},
                                           DeepCase{5000, true}),
                         [](const ::testing::TestParamInfo<DeepCase>& info) {
                             return std::to_string(info.param.levels) + "Levels" +
                                    (info.param.inPlace ? "InPlace" : "Mirrored");
                         });

}  // namespace

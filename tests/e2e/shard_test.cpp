// --shard K/N: N runs, one per shard, at once or one after another, make
// exactly the tree one run makes, each input taken by one of them; and
// sndlift-cat --info lists the same shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Args = std::vector<std::string>;

// The two samples of two bytes match the pair {d, f} that makeCorpus stores in each SPHERE file.
const std::vector<std::string> kMono = {"channel_count -i 1", "sample_count -i 2", "sample_rate -i 8000",
                                        "sample_n_bytes -i 2", "sample_byte_format -s2 01", "sample_coding -s3 pcm"};

// A corpus of a few directories of SPHERE and plain files.
std::vector<std::string> makeCorpus(const std::string& root) {
    std::vector<std::string> names;
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 10; ++f) {
            // Odd f go one level deeper: d = 0 and f = 5 give dr0/spk2, even f stay in dr0. Shards
            // therefore meet in shared directories at both levels.
            const std::string dir = "dr" + std::to_string(d) + (f % 2 ? "/spk" + std::to_string(f % 3) : "");
            ts::makeDirs(root + "/" + dir);
            const std::string name = dir + "/f" + std::to_string(f) + (f == 9 ? ".txt" : ".sph");
            // Contents differ from file to file, so an output written under another input's name
            // shows up in the comparison.
            ts::writeFile(root + "/" + name, f == 9 ? "plain " + name : ts::sphereFile(kMono, ts::le16({d, f})));
            names.push_back(name);
        }
    // Sorted because the sharding test compares this list with the keys of a std::map, which come
    // in the same order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> treeWithContents(const std::string& dir) {
    // Directories, listed with a trailing '/', are kept without contents, so a missing or extra
    // empty directory also counts as a difference.
    std::vector<std::string> all;
    for (const std::string& name : ts::listTree(dir))
        all.push_back(name.ends_with('/') ? name : name + "=" + ts::readFile(dir + "/" + name));
    return all;
}

// The first cells of a report's rows, its header left out; a Windows
// program's '\' separators (escaped "\\") shown as '/'.
std::vector<std::string> reportInputs(const std::string& text) {
    std::vector<std::string> inputs;
    // Starts behind the header row. For an empty text npos + 1 wraps to 0, which is also its size,
    // and no input is returned.
    for (size_t at = text.find('\n') + 1; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string cell = text.substr(at, text.find('\t', at) - at);
        std::string input;
        for (size_t i = 0; i < cell.size(); ++i) {
            // Near the end of the cell compare sees fewer than two characters and cannot match, so
            // a last single character is copied as it is.
            const bool separator = ts::windowsTarget() && cell.compare(i, 2, "\\\\") == 0;
            input += separator ? '/' : cell[i];
            if (separator) ++i;
        }
        inputs.push_back(input);
        at = end + 1;
    }
    return inputs;
}

TEST(Shards, TogetherTheyMakeExactlyOneRunsTree) {
    ts::TempDir dir;
    const auto names = makeCorpus(dir / "corpus");
    ts::makeDirs(dir / "one");
    // The unsharded run is the reference that each value of n is measured against.
    ASSERT_EQ(ts::runSndlift({"--output-dir", "one", "-r", "corpus"}, dir.path()).status, 0);
    const auto expected = treeWithContents(dir / "one");
    for (const int n : {1, 2, 3, 7}) {
        SCOPED_TRACE(n);
        // All shards at once into one output directory, so that several
        // make the same mirror directories together.
        std::string script;
        for (int k = 0; k < n; ++k) {
            const std::string K = std::to_string(k);
            // Odd shards name the corpus by its absolute path.
            const std::string corpus = k % 2 ? dir / "corpus" : std::string("corpus");
            const Args args = {"--shard", std::string(K).append("/").append(std::to_string(n)), "--report",
                               std::string("r").append(K).append(".tsv"), "--output-dir", "all", "-r", corpus};
            if (ts::windowsTarget()) {
                // One after another: the programs run through a launcher.
                const auto r = ts::runSndlift(args, dir.path());
                // Saved under the name the shell's redirection uses, so the check for quiet runs
                // below reads the same files on both paths.
                ts::writeFile(dir / std::string("out").append(K), r.out + r.err);
                continue;
            }
            // Single quotes keep a path with spaces together as one word.
            script.append("'").append(ts::binPath()).append("'");
            for (const std::string& a : args) script.append(" '").append(a).append("'");
            script.append(" > out").append(K).append(" 2>&1 & ");
        }
        // A plain wait returns 0 whatever the background jobs returned, so a failed shard has to
        // show in the tree, the reports or the out files checked below.
        script += "wait";
        ASSERT_EQ(ts::runProgram({"/bin/sh", "-c", script}, dir.path()).status, 0);
        EXPECT_EQ(treeWithContents(dir / "all"), expected);
        std::map<std::string, int> taken;
        for (int k = 0; k < n; ++k) {
            const std::string K = std::to_string(k);
            EXPECT_EQ(ts::readFile(dir / std::string("out").append(K)), "") << k;  // quiet, whoever made a directory
            for (std::string input : reportInputs(ts::readFile(dir / std::string("r").append(K).append(".tsv")))) {
                // Absolute and relative spellings of the corpus take the same shards.
                const size_t below = input.rfind("corpus/");
                ASSERT_NE(below, std::string::npos) << input;
                ++taken[input.substr(below + std::string("corpus/").size())];
            }
        }
        std::vector<std::string> once;
        for (const auto& [input, count] : taken) {
            EXPECT_EQ(count, 1) << input;
            once.push_back(input);
        }
        // Equal lists mean no input was left out and none was added; the counts above rule out an
        // input taken twice.
        EXPECT_EQ(once, names);
        // Without this, files from the previous n would stand in for ones that a shard of the next
        // n fails to write.
        ts::removeDeepTree(dir / "all");
    }
}

TEST(Shards, FileListsAndSndliftCatInfoShardByTheNameAsGiven) {
    ts::TempDir dir;
    const auto names = makeCorpus(dir / "corpus");
    std::string list;
    for (const auto& name : names) list.append("corpus/").append(name).append("\n");
    ts::writeFile(dir / "list", list);
    std::vector<std::string> fromRuns;
    for (int k = 0; k < 3; ++k) {
        const std::string shard = std::to_string(k).append("/3");
        // append(shard, 0, 1) takes the digit before the slash, so shard 0/3 writes to o0.
        const auto r = ts::runSndlift({std::string("--shard=").append(shard), "--report", "r.tsv", "--files-from",
                                       "list", "--output-dir", std::string("o").append(shard, 0, 1)},
                                      dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        // Each shard overwrites r.tsv, so it is read before the next run.
        const auto run = reportInputs(ts::readFile(dir / "r.tsv"));
        // sndlift-cat is given all the names and has to pick out the shard's own, in the same
        // order as the run's report.
        Args info = {ts::catBinPath(), "--info", "--shard", shard};
        for (const auto& name : names) info.push_back(std::string("corpus/").append(name));
        const auto listed = reportInputs(ts::runProgram(info, dir.path()).out);
        EXPECT_EQ(listed, run) << shard;
        fromRuns.insert(fromRuns.end(), run.begin(), run.end());
    }
    std::sort(fromRuns.begin(), fromRuns.end());
    EXPECT_EQ(fromRuns.size(), names.size());
    // Sorting put equal names side by side, so finding no equal neighbours means no input went to
    // two shards.
    EXPECT_EQ(std::adjacent_find(fromRuns.begin(), fromRuns.end()), fromRuns.end());

    // K equal to N is the first value out of range.
    const auto bad = ts::runSndlift({"--shard", "3/3", "-r", "corpus"}, dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "sndlift: option --shard: shard 3/3 does not exist: K goes from 0 to N - 1 (see --help)\n");
    // Without --info, sndlift-cat is expected to refuse --shard with status 2, where sndlift's own
    // option error above gives 1.
    EXPECT_EQ(ts::runProgram({ts::catBinPath(), "--shard", "0/2", "corpus/dr0/f0.sph"}, dir.path()).status, 2);
}

}  // namespace

// --jobs N converts up to N files at once in one run, and nothing of that
// shows: every run with it gives what the same run without it gives (the
// output tree, name for name and byte for byte, standard output and
// standard error line for line in the same order, the exit status, the
// report's rows but for their seconds), mirrored, in place and for file
// arguments, with the options that change what is written or printed. A
// condition that ends a serial run at one file ends this run at that file,
// and no later file's output is left under its name; a run killed part-way
// leaves only whole outputs, which a rerun with --skip-existing completes;
// and a tree of 300,000 files ends, every output correct.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shorten_encoder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Files of every kind.

std::vector<int> samplesFor(int seed, int count) {
    std::vector<int> v;
    v.reserve(static_cast<size_t>(count));
    for (long long i = 0; i < count; ++i) v.push_back(static_cast<int>((i * 7919 + seed * 104729LL) % 60001) - 30000);
    return v;
}

std::string bytesFor(int seed, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s.push_back(static_cast<char>((i * 31 + seed * 17) & 0xFF));
    return s;
}

std::vector<std::string> storedFields(int channels, int frames, int sampleBytes, const std::string& coding,
                                      const std::string& order = "01") {
    std::vector<std::string> f = {"channel_count -i " + std::to_string(channels),
                                  "sample_count -i " + std::to_string(frames), "sample_rate -i 16000",
                                  "sample_n_bytes -i " + std::to_string(sampleBytes)};
    if (sampleBytes == 2) f.push_back("sample_byte_format -s2 " + order);
    f.push_back("sample_coding -s" + std::to_string(coding.size()) + " " + coding);
    return f;
}

std::string linearSphere(int seed, int channels, int frames, const std::string& order) {
    const std::vector<int> s = samplesFor(seed, frames * channels);
    return ts::sphereFile(storedFields(channels, frames, 2, "pcm", order), order == "01" ? ts::le16(s) : ts::be16(s));
}

std::string lawSphere(int seed, int channels, int frames, const std::string& coding) {
    return ts::sphereFile(storedFields(channels, frames, 1, coding), bytesFor(seed, frames * channels));
}

// A Shorten stream of `type` (3: 16-bit linear; 0: mu-law codes) over a
// speech-like signal that its seed makes unlike every other file's.
std::string shortenStream(int seed, unsigned type, unsigned channels, int frames) {
    ts::ShortenParams p;
    p.type = type;
    p.channels = channels;
    std::vector<std::vector<int32_t>> ch;
    for (unsigned c = 0; c < channels; ++c) {
        std::vector<int32_t> v = ts::speechLike(static_cast<size_t>(frames), 16000, static_cast<uint32_t>(seed * 3 + c));
        if (type == 0)
            for (int32_t& x : v) x = (x / 256 + 128) & 0xFF;
        ch.push_back(v);
    }
    return ts::shortenEncode(p, ch);
}

std::string shortenFile(int seed, unsigned type, unsigned channels, int frames) {
    const std::string coding = type == 0 ? "ulaw" : "pcm";
    return ts::shortenSphere(shortenStream(seed, type, channels, frames), channels, static_cast<unsigned>(frames),
                             16000, coding, type == 0 ? 1 : 2);
}

std::string fixture(const std::string& rel) { return ts::readFile(ts::fixturesDir() + "/" + rel); }

// Shorten files of the fixture tree: sample types, versions, channels, LPC,
// a stream without its end command, and the two WSJ-like streams that
// break down part-way (one ends short, one fails with a bad command).
const char* const kShortenFixtures[] = {
    "synthetic/s16-v2-stereo.sph", "synthetic/ulaw-v2-stereo-rank.sph", "synthetic/s8-v2-mono.sph",
    "synthetic/u16-v1-type6.sph",  "synthetic/s16-v2-mono-lpc.sph",     "synthetic/s16-v2-noend.sph",
    "made/wsj_like/test.WV1",      "made/wsj_like/test.WV2",            "synthetic/ulaw-v1-mono-rank.sph",
};

struct MadeFile {
    std::string rel, bytes;
};

// One file of kind `kind` named `stem` plus its extension; `seed` makes
// its contents its own.
MadeFile fileOfKind(int kind, const std::string& stem, int seed) {
    // Now and then a long one, so that a file takes a while beside short ones.
    const bool longOne = seed % 41 == 7;
    const int frames = longOne ? 300000 : 200 + (seed * 7919) % 3000;
    switch (kind) {
        case 0: return {stem + ".sph", linearSphere(seed, 1, frames, "01")};
        case 1: return {stem + ".sph", linearSphere(seed, 2, frames, "10")};
        case 2: return {stem + ".sph", lawSphere(seed, 1, frames, "ulaw")};
        case 3: return {stem + ".SPH", lawSphere(seed, 2, frames, "ulaw")};
        case 4: return {stem + ".sph", lawSphere(seed, 1, frames, "alaw")};
        case 5: return {stem + ".sph", lawSphere(seed, 2, frames, "alaw")};
        case 6: return {stem + ".sph", shortenFile(seed, 3, 1, longOne ? 200000 : 1000 + seed * 37 % 9000)};
        case 7: return {stem + ".sph", shortenFile(seed, 3, 2, 1000 + seed * 53 % 6000)};
        case 8: return {stem + ".sph", shortenFile(seed, 0, 1, 1000 + seed * 61 % 6000)};
        case 9: return {stem + ".txt", "plain text " + std::to_string(seed) + "\n"};
        // A SPHERE file named like a WAV file: in place, renamed .sph first.
        case 10: return {stem + ".wav", linearSphere(seed, 1, frames / 2 + 2, "01")};
        // A header cut short.
        case 11: return {stem + ".sph", linearSphere(seed, 1, 10, "01").substr(0, 300 + seed % 500)};
        // A Shorten stream cut in the middle of its blocks.
        case 12: {
            const std::string whole = shortenFile(seed, 3, 1, 8000);
            return {stem + ".sph", whole.substr(0, 1024 + (whole.size() - 1024) / 2)};
        }
        case 13: {
            const char* rel = kShortenFixtures[seed % std::size(kShortenFixtures)];
            std::string name = stem;
            name += fs::path(rel).extension().string();
            return {name, fixture(rel)};
        }
        // A 16-bit Shorten stream in a file whose header gives 1-byte
        // samples: refused in its own coding, converted with -p.
        case 14:
            return {stem + ".sph", ts::shortenSphere(shortenStream(seed, 3, 1, 2000), 1, 2000, 8000, "pcm", 1)};
        // Binary bytes without an extension; a ".sph" too short to be SPHERE.
        case 15: return {stem, bytesFor(seed, 100 + seed % 900)};
        default: return {stem + ".sph", "abc"};
    }
}
constexpr int kKinds = 17;

// The mixed tree's files: every kind in every directory position, a few
// specials, a TIMIT-like corpus below "corpus/timit".
std::vector<MadeFile> mixedFiles(int perDir) {
    std::vector<std::string> dirs = {"", "sp ace", ".hidden", "deep/er/still"};
    for (int d = 0; d < 6; ++d) {
        std::string top = "d";
        top += std::to_string(d);
        dirs.push_back(top);
        for (int s = 0; s < (d % 3) + 1; ++s) dirs.push_back(top + "/s" + std::to_string(s));
    }
    std::vector<MadeFile> files;
    int seed = 1;
    for (size_t d = 0; d < dirs.size(); ++d) {
        const std::string prefix = dirs[d].empty() ? std::string() : dirs[d] + "/";
        for (int i = 0; i < perDir; ++i, ++seed) {
            MadeFile f = fileOfKind((i + static_cast<int>(d)) % kKinds, prefix + "f" + std::to_string(i), seed);
            files.push_back(f);
        }
    }
    // WAV headers hold at most 65535 bytes a frame: refused but for raw
    // output or one channel.
    for (const char* rel : {"many.sph", "d2/s1/many.sph"})
        files.push_back({rel, ts::sphereFile(storedFields(70000, 1, 1, "ulaw"), bytesFor(3, 70000))});
    // Two SPHERE inputs with one output name: the second in the walk is refused.
    files.push_back({"d1/dup.sph", linearSphere(901, 1, 100, "01")});
    files.push_back({"d1/dup.wav", linearSphere(902, 1, 100, "01")});
    files.push_back({"d3/empty.dat", ""});
    for (const auto& rel : ts::listTree(ts::fixturesDir() + "/made/timit_like"))
        if (rel.back() != '/') files.push_back({"corpus/timit/" + rel, fixture("made/timit_like/" + rel)});
    return files;
}

void writeTree(const std::string& root, const std::vector<MadeFile>& files) {
    ts::makeDirs(root + "/empty/dir");
    for (const MadeFile& f : files) {
        ts::makeDirs((fs::path(root + "/" + f.rel)).parent_path().string());
        ts::writeFile(root + "/" + f.rel, f.bytes);
    }
}

// ---------------------------------------------------------------------------
// Trees, runs and their comparison.

// Every entry below `dir` by relative path: a file's bytes, "" for a
// directory (whose name ends in '/').
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const std::string& dir) {
    Snapshot s;
    for (const std::string& rel : ts::listTree(dir))
        s[rel] = rel.back() == '/' ? std::string() : ts::readFile(dir + "/" + rel);
    return s;
}

// The paths whose presence or bytes differ, for a readable failure.
std::vector<std::string> differences(const Snapshot& got, const Snapshot& want) {
    std::vector<std::string> paths;
    for (const auto& [rel, bytes] : want) {
        const auto it = got.find(rel);
        if (it == got.end())
            paths.push_back(rel + " (missing)");
        else if (it->second != bytes)
            paths.push_back(rel + " (other bytes)");
    }
    for (const auto& [rel, bytes] : got)
        if (!want.count(rel)) paths.push_back(rel + " (extra)");
    return paths;
}

size_t regularFiles(const Snapshot& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](const auto& e) { return e.first.back() != '/'; }));
}

// The rows of a report, split at tabs, the seconds column (which measures)
// left empty.
std::vector<std::vector<std::string>> reportRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows = ts::reportRows(text);
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i].size() > 8) rows[i][8].clear();
    return rows;
}

// --summary's line with its seconds left out.
std::string withoutSeconds(const std::string& err) {
    static const std::regex seconds(" in [0-9]+\\.[0-9]+ s\n");
    return std::regex_replace(err, seconds, " in - s\n");
}

// The words that put `jobs` in front of a run's arguments (long options
// lead); -1 gives none. Both spellings are used.
Args withJobs(int jobs, const Args& args) {
    Args all;
    if (jobs == 2) {
        all.push_back("--jobs=2");
    } else if (jobs >= 0) {
        all.push_back("--jobs");
        all.push_back(std::to_string(jobs));
    }
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// sndlift under a bound on its time: a run that hangs is killed and fails
// the comparison (status 137) instead of hanging the suite.
ts::RunResult runBounded(const Args& args, const std::string& cwd, const std::string& shellPrefix = "") {
    Args argv = {"/usr/bin/timeout", "-s", "KILL", "120", ts::binPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::runProgram(argv, cwd, shellPrefix);
}

void copyTree(const std::string& from, const std::string& to) {
    fs::copy(ts::u8path(from), ts::u8path(to), fs::copy_options::recursive);
}

// How a run meets the tree.
enum class Layout {
    Mirror,        // -r /abs/tree from an empty working directory
    OutputDir,     // --output-dir out -r /abs/tree
    InPlace,       // -r tree, a copy of the tree below the working directory
    Files,         // every file of the tree as an absolute file argument, --output-dir out
    FilesInPlace,  // relative file arguments into a copy of the tree
};

// The mixed tree, written once, with the file arguments that name it.
struct MixedTree {
    ts::TempDir dir;
    std::string root;
    std::vector<std::string> relFiles;  // in a fixed order that is not the walk's
    explicit MixedTree(int perDir) : root(dir / "tree") {
        const std::vector<MadeFile> files = mixedFiles(perDir);
        writeTree(root, files);
        // Every third name moved to the end: an order of no listing; one
        // name twice (its second output refused), one that is missing.
        std::vector<std::string> moved;
        for (size_t i = 0; i < files.size(); ++i) (i % 3 ? relFiles : moved).push_back(files[i].rel);
        relFiles.insert(relFiles.end(), moved.begin(), moved.end());
        relFiles.push_back(relFiles[5]);
        relFiles.push_back("d0/missing.sph");
    }
};

struct Outcome {
    ts::RunResult run;
    Snapshot tree;
    std::vector<std::vector<std::string>> report;
};

// What a run finds besides the tree.
struct RunExtras {
    // A run of its own (without --jobs) that comes first in the same
    // place, such as an earlier run whose outputs --skip-existing finds.
    Args seed;
    // Called with the working directory once the tree is laid out there.
    std::function<void(const std::string& work)> prepare;
    std::string shellPrefix;  // shell lines before the run (limits)
};

// One run of `options` (and `jobs`) in layout `layout` in a fresh working
// directory; "@report" in the options names a report outside the tree.
Outcome runInLayout(const MixedTree& t, Layout layout, const Args& options, int jobs, const RunExtras& extras = {}) {
    ts::TempDir work, reportDir;
    const std::string report = reportDir / "r.tsv";
    // Long options before the short ones' operands: --output-dir leads.
    Args lead, place;
    switch (layout) {
        case Layout::Mirror: place = {"-r", t.root}; break;
        case Layout::OutputDir:
            lead = {"--output-dir", "out"};
            place = {"-r", t.root};
            break;
        case Layout::InPlace: place = {"-r", "tree"}; break;
        case Layout::Files:
            lead = {"--output-dir", "out"};
            for (const std::string& rel : t.relFiles) place.push_back(t.root + "/" + rel);
            break;
        case Layout::FilesInPlace:
            for (const std::string& rel : t.relFiles) place.push_back("tree/" + rel);
            break;
    }
    if (layout == Layout::InPlace || layout == Layout::FilesInPlace) copyTree(t.root, work / "tree");
    const auto argsOf = [&](const Args& opts) {
        Args args = lead;
        for (const std::string& o : opts) args.push_back(o == "@report" ? report : o);
        args.insert(args.end(), place.begin(), place.end());
        return args;
    };
    if (extras.prepare) extras.prepare(work.path());
    if (!extras.seed.empty()) {
        const ts::RunResult s = runBounded(argsOf(extras.seed), work.path());
        EXPECT_NE(s.status, 137) << "the seeding run hung";
    }
    Outcome o;
    o.run = runBounded(withJobs(jobs, argsOf(options)), work.path(), extras.shellPrefix);
    o.run.err = withoutSeconds(o.run.err);
    o.tree = snapshot(work.path());
    if (ts::exists(report)) o.report = reportRows(ts::readFile(report));
    return o;
}

// The job counts compared with the run without --jobs (1 must be that run
// byte for byte; 0 is one job per processor). The Windows build runs each
// start through Wine, slowly: there the count that overlaps most stands
// for all.
std::vector<int> jobCounts() { return ts::windowsTarget() ? std::vector<int>{8} : std::vector<int>{1, 2, 8, 0}; }

void expectSameAs(const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.run.status, want.run.status);
    EXPECT_EQ(got.run.out, want.run.out);
    EXPECT_EQ(got.run.err, want.run.err);
    EXPECT_EQ(differences(got.tree, want.tree), std::vector<std::string>{});
    EXPECT_EQ(got.report, want.report);
}

struct EquivalenceCase {
    const char* name;
    Layout layout;
    Args options;
    Args seed;  // an earlier run in the same place (see runInLayout)
    std::string shell = "";  // shell lines before the runs (limits), ending with the run
};

// Files per directory of the mixed tree: 22 directories of them, some 550
// files in all; a build under a sanitizer, many times slower, gets 200.
int mixedPerDir() { return ts::kSanitized || ts::kThreadSanitized ? 8 : 24; }

void expectEveryJobCountAsWithout(const EquivalenceCase* begin, const EquivalenceCase* end) {
    const MixedTree t(mixedPerDir());
    const Snapshot inputs = snapshot(t.root);
    for (const EquivalenceCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        RunExtras extras;
        extras.seed = c->seed;
        extras.shellPrefix = c->shell;
        const Outcome without = runInLayout(t, c->layout, c->options, -1, extras);
        ASSERT_NE(without.run.status, 137) << "the run without --jobs hung";
        ASSERT_GT(regularFiles(without.tree), t.relFiles.size() / 4) << without.run.out;
        for (const int jobs : jobCounts()) {
            SCOPED_TRACE("--jobs " + std::to_string(jobs));
            expectSameAs(runInLayout(t, c->layout, c->options, jobs, extras), without);
        }
    }
    // Mirrored or in a copy, the tree itself is never touched.
    EXPECT_EQ(differences(snapshot(t.root), inputs), std::vector<std::string>{});
}

TEST(JobsEquivalence, MirroredTreesAreThoseOfTheRunWithout) {
    const EquivalenceCase cases[] = {
        {"mirror", Layout::Mirror, {}, {}},
        {"mirror, verbose", Layout::Mirror, {"-v"}, {}},
        {"mirror, verbose raw", Layout::Mirror, {"-v", "-f", "raw"}, {}},
        {"mirror, first channel", Layout::Mirror, {"-c", "1"}, {}},
        {"mirror, mu-law", Layout::Mirror, {"-v", "-u"}, {}},
        {"mirror, report", Layout::Mirror, {"--report", "@report"}, {}},
        {"mirror, strict and summary, 16-bit", Layout::Mirror, {"--strict", "--summary", "-v", "-p"}, {}},
        {"mirror, one shard of three", Layout::Mirror, {"--shard", "1/3", "-v"}, {}},
        {"mirror, skip-existing after half a run", Layout::Mirror, {"--skip-existing", "-v", "--report", "@report"},
         {"--shard", "0/2"}},
        {"output-dir, verbose, second channel", Layout::OutputDir, {"-v", "-c", "2"}, {}},
        {"output-dir, report, summary", Layout::OutputDir, {"--report", "@report", "--summary"}, {}},
    };
    expectEveryJobCountAsWithout(std::begin(cases), std::end(cases));
}

TEST(JobsEquivalence, InPlaceTreesAreThoseOfTheRunWithout) {
    const EquivalenceCase cases[] = {
        {"in place", Layout::InPlace, {}, {}},
        {"in place, verbose", Layout::InPlace, {"-v"}, {}},
        {"in place, verbose raw, report", Layout::InPlace, {"-v", "-f", "raw", "--report", "@report"}, {}},
        {"in place, first channel, strict", Layout::InPlace, {"-c", "1", "--strict"}, {}},
        {"in place, skip-existing after a shard", Layout::InPlace, {"-v", "--skip-existing"}, {"--shard", "1/2"}},
    };
    expectEveryJobCountAsWithout(std::begin(cases), std::end(cases));
}

TEST(JobsEquivalence, FileArgumentsAreThoseOfTheRunWithout) {
    const EquivalenceCase cases[] = {
        {"file arguments", Layout::Files, {}, {}},
        {"file arguments, verbose", Layout::Files, {"-v"}, {}},
        {"file arguments, verbose raw, report", Layout::Files, {"-v", "-f", "raw", "--report", "@report"}, {}},
        {"file arguments in place, verbose, first channel", Layout::FilesInPlace, {"-v", "-c", "1"}, {}},
        {"file arguments in place, summary, mu-law", Layout::FilesInPlace, {"--summary", "-u"}, {}},
    };
    expectEveryJobCountAsWithout(std::begin(cases), std::end(cases));
}

// With few descriptors to have, fewer files are in flight: none fails for
// want of one where the run without --jobs has enough (the walk of the
// mixed tree and its mirror hold a few dozen).
TEST(JobsEquivalence, ALowLimitOfOpenDescriptorsIsThatOfTheRunWithout) {
    POSIX_HOST_ONLY("descriptor limits (ulimit -n)");
    const EquivalenceCase cases[] = {
        {"mirror, verbose, 72 descriptors", Layout::Mirror, {"-v"}, {}, "ulimit -n 72 && exec \"$0\" \"$@\""},
        {"mirror, verbose, 100 descriptors", Layout::Mirror, {"-v"}, {}, "ulimit -n 100 && exec \"$0\" \"$@\""},
        {"file arguments, 100 descriptors", Layout::Files, {"-v"}, {}, "ulimit -n 100 && exec \"$0\" \"$@\""},
    };
    expectEveryJobCountAsWithout(std::begin(cases), std::end(cases));
}

// An input that is not a regular file (a FIFO given as an argument) is
// read in its turn only: ahead of it, its bytes would be taken from its
// writer, and a turn that had to do the file again would find them gone.
// Here the FIFO's output is one this run has already written (two inputs
// of one name from two directories), which its turn finds out.
TEST(JobsEquivalence, AFifoInputIsReadInItsTurnOnly) {
    POSIX_HOST_ONLY("FIFOs");
    ts::TempDir dir;
    const std::string sphere = linearSphere(7, 1, 4000, "01");
    ts::makeDirs(dir / "d1");
    ts::makeDirs(dir / "d2");
    ts::writeFile(dir / "d1/a.sph", linearSphere(8, 1, 3000, "01"));
    ts::writeFile(dir / "source.sph", sphere);
    Outcome want;
    for (const int jobs : {-1, 8}) {
        SCOPED_TRACE("--jobs " + std::to_string(jobs));
        fs::remove_all(ts::u8path(dir / "out"));
        fs::remove(ts::u8path(dir / "d2/a.sph"));
        ASSERT_EQ(mkfifo((dir / "d2/a.sph").c_str(), 0600), 0);
        // The writer waits for the FIFO's reader; it is gone once that has read it.
        const std::string writer = "cat source.sph > d2/a.sph & exec \"$0\" \"$@\"";
        Outcome o;
        o.run = runBounded(withJobs(jobs, {"-v", "--output-dir", "out", "d1/a.sph", "d2/a.sph"}), dir.path(), writer);
        o.tree = snapshot(dir / "out");
        ASSERT_NE(o.run.status, 137) << "the run hung";
        if (jobs < 0) {
            EXPECT_NE(o.run.out.find("this run has already written it"), std::string::npos) << o.run.out;
            want = o;
        } else {
            expectSameAs(o, want);
        }
    }
}

// ---------------------------------------------------------------------------
// A condition that ends the run at one file.


// The conversions of a verbose run in its order: where each line starts
// in standard output, the input and the output as printed.
struct Conversion {
    size_t at;
    std::string input, output;
};
std::vector<Conversion> conversionsOf(const std::string& out) {
    static const std::regex line("converting (.+) to (.+) \\.\\.\\. done");
    std::vector<Conversion> all;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        const std::string text = out.substr(at, end - at);
        std::smatch m;
        if (std::regex_match(text, m, line)) all.push_back({at, m[1], m[2]});
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return all;
}

// A 16-bit mono SPHERE file of `dataBytes` bytes of silence, sparse on disk.
void writeLongSphere(const std::string& path, long long dataBytes) {
    ts::writeFile(path, ts::sphereHeader(storedFields(1, static_cast<int>(dataBytes / 2), 2, "pcm")));
    fs::resize_file(ts::u8path(path), static_cast<std::uintmax_t>(1024 + dataBytes));
}

// The regular files of a snapshot, and its directories.
Snapshot filesOf(const Snapshot& s) {
    Snapshot files;
    for (const auto& [rel, bytes] : s)
        if (rel.back() != '/') files[rel] = bytes;
    return files;
}
std::set<std::string> directoriesOf(const Snapshot& s) {
    std::set<std::string> dirs;
    for (const auto& [rel, bytes] : s)
        if (rel.back() == '/') dirs.insert(rel);
    return dirs;
}

TEST(JobsFatal, ARunEndedAtOneFileEndsThereWithNoLaterOutputNamed) {
    // The serial run's verbose lines give the walk's order; the fault is put
    // at a conversion well inside it, so that with 8 jobs later files are
    // under way when it strikes.
    enum class Fault {
        DirectoryAtTheOutput,  // no output can be opened there
        FileSizeLimit,         // the one long input's output outgrows the limit
    };
    struct Case {
        const char* name;
        Layout layout;
        Fault fault;
        const char* message;  // after "converting IN to OUT ...", OUT standing for the output
    };
    const Case cases[] = {
        {"mirror, a directory at the output", Layout::Mirror, Fault::DirectoryAtTheOutput, "Unable to open OUT as output"},
        {"in place, a directory at the output", Layout::InPlace, Fault::DirectoryAtTheOutput,
         "Unable to open OUT as output"},
        {"mirror, the file size limit", Layout::Mirror, Fault::FileSizeLimit, "Failed while writing sample data to OUT"},
        {"in place, the file size limit", Layout::InPlace, Fault::FileSizeLimit,
         "Failed while writing sample data to OUT"},
    };
    // Every other output stays far below the limit (the longest are about
    // 1.2 MB); the long input's 16 MiB do not fit.
    constexpr int kLimitBlocks = 8192;
    constexpr long long kLongBytes = 16LL << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault == Fault::FileSizeLimit && ts::windowsTarget()) continue;  // ulimit -f is a POSIX shell's
        const MixedTree t(mixedPerDir());
        const Outcome clean = runInLayout(t, c.layout, {"-v"}, -1);
        ASSERT_EQ(clean.run.status, 0) << clean.run.out;
        // A .sph input with an output of its own (a WAV-named input is its own output's name).
        std::vector<Conversion> candidates;
        for (const Conversion& v : conversionsOf(clean.run.out))
            if (v.input.ends_with(".sph") && v.output.ends_with(".wav")) candidates.push_back(v);
        ASSERT_GT(candidates.size(), 40u);
        const Conversion k = candidates[candidates.size() * 3 / 5];
        SCOPED_TRACE("the fault at " + k.input);

        RunExtras extras;
        if (c.fault == Fault::DirectoryAtTheOutput) {
            extras.prepare = [&](const std::string& work) { ts::makeDirs(work + "/" + k.output); };
        } else {
            // The input made long where the run finds it (each case has a tree of its own).
            const std::string rel = k.input.substr(c.layout == Layout::InPlace ? 5 : t.root.size() + 1);
            extras.prepare = [&, rel](const std::string& work) {
                writeLongSphere((c.layout == Layout::InPlace ? work + "/tree/" : t.root + "/") + rel, kLongBytes);
            };
            extras.shellPrefix = ts::fileLimitShell(kLimitBlocks);
        }
        std::string message = c.message;
        message.replace(message.find("OUT"), 3, k.output);
        const Outcome serial = runInLayout(t, c.layout, {"-v"}, -1, extras);
        // The serial run ends at that file: the lines before it, its own
        // line cut by the message, status 1.
        ASSERT_EQ(serial.run.out,
                  clean.run.out.substr(0, k.at) + "converting " + k.input + " to " + k.output + " ..." + message + "\n");
        ASSERT_EQ(serial.run.status, 1);
        ASSERT_LT(regularFiles(serial.tree), regularFiles(clean.tree));

        for (int repeat = 0; repeat < 3; ++repeat) {
            SCOPED_TRACE("--jobs 8, repeat " + std::to_string(repeat));
            const Outcome jobs = runInLayout(t, c.layout, {"-v"}, 8, extras);
            EXPECT_EQ(jobs.run.status, serial.run.status);
            EXPECT_EQ(jobs.run.out, serial.run.out);
            EXPECT_EQ(jobs.run.err, serial.run.err);
            // The same files, byte for byte: every earlier output whole, no
            // later one under its name, no temporary left. A directory made
            // ahead for a later file holds nothing.
            EXPECT_EQ(differences(filesOf(jobs.tree), filesOf(serial.tree)), std::vector<std::string>{});
            const std::set<std::string> serialDirs = directoriesOf(serial.tree), jobsDirs = directoriesOf(jobs.tree);
            EXPECT_TRUE(std::includes(jobsDirs.begin(), jobsDirs.end(), serialDirs.begin(), serialDirs.end()));
        }
    }
}

// ---------------------------------------------------------------------------
// A run killed part-way, and a rerun with --skip-existing.


// Thousands of SPHERE files of 16 KB, one in ten plain, one in seven named
// like a WAV file (renamed first in place).
void makeKillTree(const std::string& root, int dirs, int perDir) {
    for (int d = 0; d < dirs; ++d) {
        const std::string dir = root + "/d" + std::to_string(d);
        ts::makeDirs(dir);
        for (int f = 0; f < perDir; ++f) {
            const int seed = d * perDir + f;
            const std::string stem = dir + "/f" + std::to_string(f);
            if (f % 10 == 9)
                ts::writeFile(stem + ".txt", bytesFor(seed, 3000));
            else
                ts::writeFile(stem + (f % 7 == 3 ? ".wav" : ".sph"), linearSphere(seed, 1, 8000, "01"));
        }
    }
}

TEST(JobsInterrupted, ARerunWithSkipExistingCompletesAKilledRunsTree) {
    POSIX_HOST_ONLY("POSIX signals");
    const bool sanitized = ts::kSanitized || ts::kThreadSanitized;
    const int dirs = 8, perDir = sanitized ? 100 : 500;
    ts::TempDir base;
    const std::string src = base / "src";
    makeKillTree(src, dirs, perDir);
    const Snapshot inputs = snapshot(src);
    // What a clean run (serial, never interrupted) makes, mirrored and in place.
    ts::TempDir refMirror, refInPlace;
    ASSERT_EQ(runBounded({"-r", src}, refMirror.path()).status, 0);
    copyTree(src, refInPlace / "tree");
    ASSERT_EQ(runBounded({"-r", "tree"}, refInPlace.path()).status, 0);
    const Snapshot wantMirror = snapshot(refMirror.path());
    const Snapshot wantInPlace = snapshot(refInPlace / "tree");
    long long outputBytes = 0;
    for (const auto& [rel, bytes] : wantMirror) outputBytes += static_cast<long long>(bytes.size());

    for (const bool inPlace : {false, true}) {
        for (const int sig : {SIGINT, SIGKILL}) {
            SCOPED_TRACE(std::string(inPlace ? "in place" : "mirror") + ", signal " + std::to_string(sig));
            ts::TempDir work;
            const std::string top = inPlace ? work / "tree" : work.path();
            if (inPlace) copyTree(src, top);
            const Args args = {"--jobs", "8", "-r", inPlace ? std::string("tree") : src};
            const Snapshot& want = inPlace ? wantInPlace : wantMirror;
            const Snapshot none;
            const Snapshot& before = inPlace ? inputs : none;
            {
                // Killed once about a third of the outputs' bytes are written.
                ts::BackgroundRun run(args, work.path());
                bool sent = false;
                for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                     !sent && std::chrono::steady_clock::now() < deadline;) {
                    const long long w = run.written();
                    if (w < 0) break;
                    if (w >= outputBytes / 3) sent = kill(run.pid(), sig) == 0;
                    else std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                ASSERT_TRUE(sent) << "the run ended before it could be interrupted";
                EXPECT_EQ(run.wait(), 128 + sig);
            }
            // What it left: every entry there as the clean run leaves it (an
            // output whole) or, in place, an input not reached yet; some
            // outputs there, not all.
            const Snapshot left = snapshot(top);
            size_t outputsLeft = 0;
            for (const auto& [rel, bytes] : left) {
                const auto done = want.find(rel);
                const auto input = before.find(rel);
                const bool asInput = input != before.end() && input->second == bytes;
                EXPECT_TRUE((done != want.end() && done->second == bytes) || asInput)
                    << rel << " is neither the clean run's nor an input";
                if (rel.back() != '/' && !asInput) ++outputsLeft;
            }
            EXPECT_GT(outputsLeft, 0u) << "killed before any output";
            EXPECT_LT(left.size(), want.size()) << "killed after the last output";

            const ts::RunResult rerun = runBounded({"--skip-existing", "--jobs", "8", "-v", "-r", args.back()}, work.path());
            EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
            EXPECT_EQ(rerun.err, "");
            EXPECT_NE(rerun.out.find("skipping "), std::string::npos) << "nothing was left to skip";
            EXPECT_EQ(differences(snapshot(top), want), std::vector<std::string>{});
        }
    }
}

// ---------------------------------------------------------------------------
// A tree of 300,000 files.

TEST(JobsLargeTree, ThreeHundredThousandFilesEndCompleteWithOneJobAndWithEight) {
    POSIX_HOST_ONLY("outputs are named by a second thread only where files can be made unnamed");
    // 300,000 files take the plain build some ten seconds a run; a build
    // under a sanitizer, many times slower, gets a tenth of them.
    const bool sanitized = ts::kSanitized || ts::kThreadSanitized;
    const int dirs = sanitized ? 30 : 300, perDir = 1000;
    ts::TempDir tree;
    ts::makeSmallFileTree(tree.path(), dirs, perDir);
    if (HasFatalFailure()) return;
    struct Emptied {
        const ts::TempDir& dir;
        ~Emptied() { ts::emptyDirectory(dir.path()); }
    } emptied{tree};
    for (int run = 0; run < 6; ++run) {
        const int jobs = run % 2 ? 8 : 1;
        SCOPED_TRACE("run " + std::to_string(run + 1) + ", --jobs " + std::to_string(jobs));
        ts::TempDir out;
        // A run that stops for good is killed and fails here.
        const ts::RunResult r = ts::runProgram(
            {"/usr/bin/timeout", "-s", "KILL", "300", ts::binPath(), "--jobs", std::to_string(jobs), "-r", tree.path()},
            out.path());
        ASSERT_EQ(r.status, 0) << (r.status == 128 + 9 ? "the run stopped and was killed" : r.out + r.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        ts::expectSmallFileTreeMirror(out.path(), dirs, perDir);
        ts::emptyDirectory(out.path());
        if (HasFatalFailure()) return;
    }
}

}  // namespace

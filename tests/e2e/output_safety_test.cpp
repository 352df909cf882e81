// What the converter promises about the files it writes, whatever goes
// wrong: no half-written file under a final name, no input overwritten by
// another input's output, no write through a symbolic link, a walk that
// cannot be led outside its tree, every refusal reported, host path rules,
// bounded response files, whole lines on standard output. Every case checks
// the trees on disk afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using Tree = std::vector<std::string>;

// Everything below `dir`: regular files with their contents, links with
// their targets, directories as such.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().string().substr(dir.size() + 1);
        std::error_code e;  // the walk's own error stays apart
        if (it->is_symlink(e))
            out[rel] = "link -> " + fs::read_symlink(it->path(), e).string();
        else if (it->is_directory(e))
            out[rel] = "dir";
        else if (it->file_size(e) > (1u << 20))
            out[rel] = "large file of " + std::to_string(it->file_size(e)) + " bytes";
        else
            out[rel] = ts::readFile(it->path().string());
    }
    return out;
}

// A SPHERE file needs more than its 1024 header bytes to be one: give at
// least two samples.
std::string monoSphere(const std::vector<int>& samples) {
    return ts::sphereFile({"channel_count -i 1", "sample_count -i " + std::to_string(samples.size()),
                           "sample_rate -i 8000", "sample_n_bytes -i 2", "sample_byte_format -s2 01",
                           "sample_coding -s3 pcm"},
                          ts::le16(samples));
}

// A 16-bit mono SPHERE file of `dataBytes` bytes of silence, sparse on disk.
void writeBigSphere(const std::string& path, long long dataBytes) {
    ts::writeFile(path, ts::sphereHeader({"channel_count -i 1", "sample_count -i " + std::to_string(dataBytes / 2),
                                          "sample_rate -i 16000", "sample_n_bytes -i 2",
                                          "sample_byte_format -s2 01", "sample_coding -s3 pcm"}));
    ASSERT_EQ(truncate(path.c_str(), 1024 + dataBytes), 0);
}

// What a fault-free run writes for `input`, converted into a scratch directory.
std::string referenceOutput(const std::string& input, const std::string& outName) {
    ts::TempDir scratch;
    const ts::RunResult r = ts::runSndlift({input}, scratch.path());
    EXPECT_EQ(r.status, 0) << r.out;
    return ts::readFile(scratch / outName);
}


// Sends `sig` once the run has written `threshold` bytes, that is, in the
// middle of its large output; false if the run ended first.
bool interruptWhileWriting(ts::BackgroundRun& run, int sig, long long threshold) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const long long w = run.written();
        if (w < 0) return false;  // gone
        if (w >= threshold) return kill(run.pid(), sig) == 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

constexpr long long kBig = 256LL << 20;  // long enough to be caught in the middle

TEST(Interruption, SignalLeavesNoPartialOutputAndEveryEarlierFileAsItWas) {
    POSIX_HOST_ONLY("POSIX signals");
    struct Scenario {
        const char* name;
        bool inPlace;       // x.wav renamed to x.sph, output x.wav
        bool copy;          // a plain file copied, not converted
        bool outputBefore;  // an output from an earlier run is in the way
    };
    const Scenario scenarios[] = {
        {"conversion, new output", false, false, false},
        {"conversion over an earlier output", false, false, true},
        {"copy over an earlier output", false, true, true},
        {"in place, input named like a WAV file", true, false, false},
    };
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        for (const Scenario& sc : scenarios) {
            SCOPED_TRACE(std::string(sc.name) + ", signal " + std::to_string(sig));
            ts::TempDir in, out;
            ts::writeFile(in / "small.sph", monoSphere({1, 2, 3}));
            const std::string bigName = sc.inPlace ? "x.wav" : sc.copy ? "big.dat" : "big.sph";
            const std::string outName = sc.copy ? "big.dat" : "big.wav";
            if (sc.copy) {
                ts::writeFile(in / bigName, "plain");
                ASSERT_EQ(truncate((in / bigName).c_str(), kBig), 0);
            } else {
                writeBigSphere(in / bigName, kBig);
            }
            if (sc.outputBefore) ts::writeFile(out / outName, "output of an earlier run");
            const auto inBefore = snapshot(in.path());  // the big input only by name: sparse zeros
            const auto outBefore = snapshot(out.path());

            std::vector<std::string> args = {"-v", in / "small.sph", in / bigName};
            ts::BackgroundRun run(sc.inPlace ? std::vector<std::string>{"-v", "small.sph", "x.wav"} : args,
                           sc.inPlace ? in.path() : out.path());
            ASSERT_TRUE(interruptWhileWriting(run, sig, 8 << 20));
            EXPECT_EQ(run.wait(), 128 + sig);

            if (sc.inPlace) {
                // The input is intact under its new name; no output, no temporary file.
                EXPECT_EQ(ts::listTree(in.path()), (Tree{"small.sph", "small.wav", "x.sph"}));
                struct stat st;
                ASSERT_EQ(stat((in / "x.sph").c_str(), &st), 0);
                EXPECT_EQ(st.st_size, 1024 + kBig);
                // Running the same command again completes the job.
                const ts::RunResult again = ts::runSndlift({"-v", "small.sph", "x.wav"}, in.path());
                EXPECT_EQ(again.status, 0);
                EXPECT_EQ(again.out, "converting small.sph to small.wav ... done\n"
                                     "converting x.sph to x.wav ... done\n");
                ASSERT_EQ(stat((in / "x.wav").c_str(), &st), 0);
                EXPECT_EQ(st.st_size, 44 + kBig);
                EXPECT_EQ(ts::listTree(in.path()), (Tree{"small.sph", "small.wav", "x.sph", "x.wav"}));
            } else {
                // The earlier file is complete, the interrupted one is not
                // there (or still the earlier run's), and nothing else is.
                auto want = outBefore;
                want["small.wav"] = referenceOutput(in / "small.sph", "small.wav");
                EXPECT_EQ(snapshot(out.path()), want);
                EXPECT_EQ(snapshot(in.path()), inBefore);
            }
        }
    }
}

// A mirrored tree, whose outputs are named by a second thread while the
// next file is converted: whatever ends the run, every output there is whole
// (the same bytes as a run of its own gives) or absent, and nothing else is
// left, neither the interrupted output nor a file made ahead for a later one.
TEST(Interruption, MirroredTreeLeavesEveryOutputWholeOrAbsent) {
    POSIX_HOST_ONLY("POSIX signals");
    for (int sig : {SIGINT, SIGKILL}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        ts::TempDir in, out;
        for (const char* d : {"a", "b", "c"}) {
            ts::makeDirs(in / d);
            for (int i = 0; i < 20; ++i)
                ts::writeFile(in / (std::string(d) + "/u" + std::to_string(i) + ".sph"), monoSphere({i, -i, 3 * i}));
        }
        writeBigSphere(in / "b/big.sph", kBig);
        ts::BackgroundRun run({"-r", in.path()}, out.path());
        ASSERT_TRUE(interruptWhileWriting(run, sig, 8 << 20));
        EXPECT_EQ(run.wait(), 128 + sig);
        // (Which outputs came before the large file depends on the listing
        // order of the file system.)
        for (const auto& [rel, content] : snapshot(out.path())) {
            if (content == "dir") continue;
            ASSERT_EQ(rel.size() > 4 ? rel.substr(rel.size() - 4) : rel, ".wav") << rel;
            ASSERT_NE(rel, "b/big.wav");
            const std::string input = in / (rel.substr(0, rel.size() - 4) + ".sph");
            EXPECT_EQ(content, referenceOutput(input, fs::path(rel).filename().replace_extension(".wav").string()))
                << rel;
        }
    }
}

// Builds the files of one case below `dir`.
using BuildFiles = void (*)(const std::string& dir);

TEST(NoOverwrite, OutputThatIsASphereFileOrWrittenByThisRunIsRefused) {
    struct Case {
        const char* name;
        BuildFiles setup;
        std::vector<std::string> args;  // run in `dir`; "IN" stands for dir/in
        std::string cwd;                // below dir
        std::string out;                // standard output, "IN" and "OUT" standing for the paths
        std::map<std::string, std::string> changed;  // files that the run adds or changes (rel -> content id)
        int status;
    };
    const std::string a = monoSphere({1, 2, 3, 4});
    const std::string b = monoSphere({5, 6, 7, 8});
    static std::string sa, sb;
    sa = a;
    sb = b;
    const Case cases[] = {
        {"two SPHERE inputs, one named like the other's output",
         [](const std::string& d) {
             ts::writeFile(d + "/a.sph", sa);
             ts::writeFile(d + "/a.wav", sb);
         },
         {"-v", "a.sph", "a.wav"},
         "",
         "converting a.sph to a.wav ...Refusing to write a.wav from a.sph: it is a SPHERE file\n ... failed\n"
         "unable to rename input a.wav -- output is a.mwv ... done\n",
         {{"a.mwv", "wav of b"}},
         0},
        {"output path a link to another input",
         [](const std::string& d) {
             ts::writeFile(d + "/x.sph", sa);
             ts::writeFile(d + "/y.sph", sb);
             ASSERT_EQ(symlink("y.sph", (d + "/x.wav").c_str()), 0);
         },
         {"-v", "x.sph", "y.sph"},
         "",
         "converting x.sph to x.wav ...Refusing to write x.wav from x.sph: it is a SPHERE file\n ... failed\n"
         "converting y.sph to y.wav ... done\n",
         {{"y.wav", "wav of b"}},
         0},
        {"output path a second hard link of an input",
         [](const std::string& d) {
             ts::makeDirs(d + "/in");
             ts::makeDirs(d + "/out");
             ts::writeFile(d + "/in/x.sph", sa);
             ASSERT_EQ(link((d + "/in/x.sph").c_str(), (d + "/out/x.wav").c_str()), 0);
         },
         {"-v", "IN/x.sph"},
         "out",
         "converting IN/x.sph to x.wav ...Refusing to write x.wav: it is the input file itself\n ... failed\n",
         {},
         0},
        {"mirrored tree, two inputs with one output name",
         [](const std::string& d) {
             ts::makeDirs(d + "/in/sub");
             ts::makeDirs(d + "/out");
             ts::writeFile(d + "/in/sub/x.sph", sa);
             ts::writeFile(d + "/in/sub/x.wav", sb);
         },
         {"-r", "IN"},
         "out",
         "",  // which of the two comes first is the listing's order: see below
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::TempDir dir;
        c.setup(dir.path());
        const std::string in = dir / "in";
        auto fill = [&](std::string s) {
            // Searched on from after each replacement: the path put in may hold "IN" itself.
            for (size_t at = 0; (at = s.find("IN", at)) != std::string::npos; at += in.size()) s.replace(at, 2, in);
            return s;
        };
        std::vector<std::string> args;
        for (const auto& w : c.args) args.push_back(fill(w));
        const auto before = snapshot(dir.path());
        const ts::RunResult r = ts::runSndlift(args, c.cwd.empty() ? dir.path() : dir / c.cwd);
        EXPECT_EQ(r.status, c.status);
        auto after = snapshot(dir.path());
        if (std::string(c.name).rfind("mirrored", 0) == 0) {
            // One of the two was converted into out/sub/x.wav, the other refused.
            const std::regex line("Refusing to write sub/x\\.wav from " + in + "/sub/x\\.(sph|wav): this run has "
                                  "already written it\n");
            EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
            const bool sphFirst = r.out.find("x.wav: this run") != std::string::npos;
            const std::string written = after.at("out/sub/x.wav");
            EXPECT_EQ(written, referenceOutput(in + (sphFirst ? "/sub/x.sph" : "/sub/x.wav"),
                                               sphFirst ? "x.wav" : "x.wav"));
            after.erase("out/sub/x.wav");
            after.erase("out/sub");
        } else {
            EXPECT_EQ(r.out, fill(c.out));
            for (const auto& [rel, what] : c.changed) {
                ASSERT_TRUE(after.count(rel)) << rel;
                ts::TempDir ref;
                ts::writeFile(ref / "in.sph", what == "wav of b" ? sb : sa);
                EXPECT_EQ(after.at(rel), referenceOutput(ref / "in.sph", "in.wav")) << rel;
                after.erase(rel);
            }
        }
        EXPECT_EQ(after, before) << "nothing else changed, no input altered";
    }
}

TEST(NoOverwrite, RerunOverwritesItsOwnOutputs) {
    ts::TempDir dir;
    ts::writeFile(dir / "x.wav", monoSphere({1, 2}));  // renamed x.sph by the first run
    ts::writeFile(dir / "y.sph", monoSphere({3, 4}));
    ASSERT_EQ(ts::runSndlift({"x.wav", "y.sph"}, dir.path()).status, 0);
    const auto first = snapshot(dir.path());
    ts::writeFile(dir / "y.wav", "stale");
    const ts::RunResult again = ts::runSndlift({"-v", "x.sph", "y.sph"}, dir.path());
    EXPECT_EQ(again.out, "converting x.sph to x.wav ... done\nconverting y.sph to y.wav ... done\n");
    EXPECT_EQ(snapshot(dir.path()), first);
}

TEST(NoOverwrite, InADirectoryTheRunHasMadeAnOutputAndAMirrorOfOneNameNeverMix) {
    // A mirror directory made by the run holds only what the run put there;
    // an output whose name the run has already given a directory there (or
    // the other way round) is refused, whichever the listing brings first.
    ts::TempDir dir;
    ts::makeDirs(dir / "in/sub/x.wav");
    ts::writeFile(dir / "in/sub/x.sph", monoSphere({1, 2, 3, 4}));
    ts::writeFile(dir / "in/sub/x.wav/y.sph", monoSphere({5, 6, 7, 8}));
    ts::makeDirs(dir / "out");
    const ts::RunResult r = ts::runSndlift({"-r", dir / "in"}, dir / "out");
    EXPECT_EQ(r.status, 0);
    const auto after = snapshot(dir / "out");
    if (r.out == "Refusing to write below sub/x.wav: it is not a directory\n") {
        EXPECT_EQ(after, (std::map<std::string, std::string>{
                             {"sub", "dir"}, {"sub/x.wav", referenceOutput(dir / "in/sub/x.sph", "x.wav")}}));
    } else {
        EXPECT_EQ(r.out, "Unable to open sub/x.wav as output\n");
        EXPECT_EQ(after, (std::map<std::string, std::string>{
                             {"sub", "dir"},
                             {"sub/x.wav", "dir"},
                             {"sub/x.wav/y.wav", referenceOutput(dir / "in/sub/x.wav/y.sph", "y.wav")}}));
    }
}

TEST(NoWriteThroughLinks, LinkAtAnOutputPathIsReplaced) {
    struct Case {
        const char* name;
        const char* input;   // in the input directory
        const char* output;  // its output name
    };
    const Case cases[] = {{"conversion", "x.sph", "x.wav"}, {"copy", "notes.txt", "notes.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::TempDir in, out, elsewhere;
        if (std::string(c.input) == "x.sph")
            ts::writeFile(in / c.input, monoSphere({9, 8, 7}));
        else
            ts::writeFile(in / c.input, "plain text\n");
        ts::writeFile(elsewhere / "victim", "must stay");
        ASSERT_EQ(symlink((elsewhere / "victim").c_str(), (out / c.output).c_str()), 0);
        ASSERT_EQ(symlink((elsewhere / "missing").c_str(), (out / "dangling.txt").c_str()), 0);
        ts::writeFile(in / "dangling.txt", "through a dangling link");

        const ts::RunResult r = ts::runSndlift({in / c.input, in / "dangling.txt"}, out.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(elsewhere.path()), (std::map<std::string, std::string>{{"victim", "must stay"}}));
        EXPECT_EQ(fs::symlink_status(out / c.output).type(), fs::file_type::regular);
        EXPECT_EQ(ts::readFile(out / "dangling.txt"), "through a dangling link");
        EXPECT_EQ(fs::symlink_status(out / "dangling.txt").type(), fs::file_type::regular);
        if (std::string(c.input) == "x.sph")
            EXPECT_EQ(ts::readFile(out / c.output), referenceOutput(in / c.input, "x.wav"));
        else
            EXPECT_EQ(ts::readFile(out / c.output), "plain text\n");
    }
}

TEST(NoWriteThroughLinks, MirrorDirectoryThatIsALinkOrAFileIsRefused) {
    POSIX_HOST_ONLY("symbolic links of the file system");
    ts::TempDir tmp;
    const std::string in = tmp / "in", out = tmp / "out", elsewhere = tmp / "elsewhere";
    for (const char* d : {"linked/deeper", "filed", "fine"}) ts::makeDirs(in + "/" + d);
    for (const char* f : {"linked/a.sph", "linked/deeper/b.txt", "filed/c.txt", "fine/d.sph"})
        ts::writeFile(in + "/" + f, std::string(f).find(".sph") != std::string::npos ? monoSphere({1, 10}) : f);
    ts::makeDirs(out);
    ts::makeDirs(elsewhere);
    ASSERT_EQ(symlink(elsewhere.c_str(), (out + "/linked").c_str()), 0);
    ts::writeFile(out + "/filed", "a file where a directory belongs");
    const auto elsewhereBefore = snapshot(elsewhere);

    const ts::RunResult r = ts::runSndlift({"-r", in}, out);
    EXPECT_EQ(r.status, 0);
    // One line per refused directory, in the walk's order.
    std::set<std::string> lines;
    std::istringstream ss(r.out);
    for (std::string l; std::getline(ss, l);) lines.insert(l);
    EXPECT_EQ(lines, (std::set<std::string>{"Refusing to write below linked: it is a symbolic link",
                                            "Refusing to write below filed: it is not a directory"}));
    EXPECT_EQ(snapshot(elsewhere), elsewhereBefore);
    const auto got = snapshot(out);
    EXPECT_EQ(got.size(), 4u);
    EXPECT_EQ(got.at("linked"), "link -> " + elsewhere);
    EXPECT_EQ(got.at("filed"), "a file where a directory belongs");
    EXPECT_EQ(got.at("fine"), "dir");
    EXPECT_EQ(got.at("fine/d.wav"), referenceOutput(in + "/fine/d.sph", "d.wav"));
}

// renameat2(RENAME_EXCHANGE) of two names in one directory: atomically
// swaps a directory and a link to a directory outside the tree.
int exchange(const std::string& a, const std::string& b) {
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 1u << 1));
}

TEST(RaceFreeWalk, DirectorySwappedForALinkNeverLeadsOutside) {
    POSIX_HOST_ONLY("symbolic links swapped in with renameat2");
    ts::TempDir tmp;
    const std::string in = tmp / "in", outside = tmp / "outside";
    // Inside: sub/ holds files; "door" is a link to the outside directory.
    // A thread keeps exchanging sub and door while walks run.
    ts::makeDirs(in + "/sub/inner");
    for (int i = 0; i < 20; ++i) {
        ts::writeFile(in + "/sub/f" + std::to_string(i) + ".sph", monoSphere({i, i + 1}));
        ts::writeFile(in + "/sub/inner/g" + std::to_string(i) + ".txt", "inside");
    }
    ts::makeDirs(outside + "/deep");
    ts::writeFile(outside + "/secret.sph", monoSphere({42, 420}));
    ts::writeFile(outside + "/secret.txt", "secret");
    ts::writeFile(outside + "/deep/secret2.sph", monoSphere({43, 430}));
    ASSERT_EQ(symlink(outside.c_str(), (in + "/door").c_str()), 0);
    if (exchange(in + "/sub", in + "/door") != 0) GTEST_SKIP() << "no renameat2 RENAME_EXCHANGE here";
    ASSERT_EQ(exchange(in + "/sub", in + "/door"), 0);
    const auto outsideBefore = snapshot(outside);
    struct stat secret;
    ASSERT_EQ(stat((outside + "/secret.sph").c_str(), &secret), 0);

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop) {
            if (exchange(in + "/sub", in + "/door") == 0) ++swaps;
        }
    });
    int runs = 0;
    for (int round = 0; round < 30; ++round) {
        // Mirrored into a fresh directory, and in place.
        ts::TempDir out;
        const ts::RunResult mirrored = ts::runSndlift({"-r", in}, out.path());
        for (const auto& rel : ts::listTree(out.path())) EXPECT_EQ(rel.find("secret"), std::string::npos) << rel;
        const ts::RunResult inPlace = ts::runSndlift({"-r", "in"}, tmp.path());
        EXPECT_EQ(inPlace.out.find("secret"), std::string::npos) << inPlace.out;
        EXPECT_EQ(mirrored.out.find("secret"), std::string::npos) << mirrored.out;
        runs += 2;
    }
    stop = true;
    swapper.join();
    EXPECT_GT(swaps.load(), 0);
    // Nothing outside was renamed, written or created, and nothing there
    // was converted: no output beside the outside SPHERE files.
    EXPECT_EQ(snapshot(outside), outsideBefore);
    struct stat now;
    ASSERT_EQ(stat((outside + "/secret.sph").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, secret.st_ino);
    EXPECT_EQ(runs, 60);
}

TEST(NoSilentSkip, PathsBeyondTheSystemLimitAreReportedOrWalked) {
    POSIX_HOST_ONLY("PATH_MAX of the host");
    ts::TempDir tmp;
    // A tree deeper than any path the system takes whole: walked all the
    // same, mirrored, every file converted or copied.
    const std::string in = tmp / "in";
    ts::makeDirs(in);
    std::string rel;
    {
        int fd = open(in.c_str(), O_RDONLY | O_DIRECTORY);
        const std::string part(200, 'd');
        while (rel.size() < PATH_MAX + 200) {
            ASSERT_EQ(mkdirat(fd, part.c_str(), 0777), 0);
            const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
            rel += part + "/";
        }
        const std::string s = monoSphere({1, 2, 3});
        const int f = openat(fd, "deep.sph", O_WRONLY | O_CREAT, 0666);
        ASSERT_EQ(write(f, s.data(), s.size()), static_cast<ssize_t>(s.size()));
        close(f);
        close(fd);
    }
    ts::TempDir out;
    const ts::RunResult r = ts::runSndlift({"-r", in}, out.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    {
        // Followed down one directory at a time, as no whole path reaches it.
        int fd = open(out.path().c_str(), O_RDONLY | O_DIRECTORY);
        for (size_t at = 0; fd >= 0 && at < rel.size(); at += 201) {
            const int next = openat(fd, rel.substr(at, 200).c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
        }
        ASSERT_GE(fd, 0);
        struct stat st;
        EXPECT_EQ(fstatat(fd, "deep.wav", &st, 0), 0);
        EXPECT_EQ(st.st_size, 44 + 6);
        close(fd);
    }

    // A file argument whose path is too long: its line with the reason, and
    // the run goes on.
    const std::string longPath = in + "/" + rel + "deep.sph";
    ts::writeFile(tmp / "ok.sph", monoSphere({4, 40}));
    const ts::RunResult arg = ts::runSndlift({longPath, "ok.sph"}, tmp.path());
    EXPECT_EQ(arg.status, 0);
    EXPECT_EQ(arg.out, "Unable to open input file " + longPath + ": File name too long\n");
    EXPECT_TRUE(ts::exists(tmp / "ok.wav"));
    // Removed by a tool that walks by descriptors, as the paths are too long
    // for a removal by path.
    for (const std::string& top : {in, out.path()})
        EXPECT_EQ(ts::runProgram({"/bin/rm", "-rf", top}, tmp.path()).status, 0);
}

TEST(HostPaths, BackslashesAndColonsAreCharactersOfNames) {
    POSIX_HOST_ONLY("backslashes and colons are part of names only on POSIX hosts");
    ts::TempDir tmp;
    const std::string in = tmp / "in";
    ts::makeDirs(in + "/a\\..");
    ts::writeFile(in + "/a\\../inner.sph", monoSphere({5, 50}));
    ts::writeFile(in + "/a\\../notes.txt", "n");
    ts::writeFile(in + "/2:take.sph", monoSphere({6, 60}));
    ts::TempDir out;
    const ts::RunResult r = ts::runSndlift({"-r", in}, out.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The directory a\.. keeps its files inside its own mirror.
    EXPECT_EQ(ts::listTree(out.path()), (Tree{"2:take.wav", "a\\../", "a\\../inner.wav", "a\\../notes.txt"}));

    // A file argument in the root directory: an absolute input directory,
    // so the output goes to the working directory.
    const std::string rootFile = "/sndlift-test-" + std::to_string(getpid()) + ".sph";
    std::ofstream probe(rootFile, std::ios::binary);
    if (!probe) GTEST_SKIP() << "the root directory is not writable here";
    probe << monoSphere({7, 70});
    probe.close();
    ts::TempDir work;
    const ts::RunResult root = ts::runSndlift({"-v", rootFile}, work.path());
    unlink(rootFile.c_str());
    EXPECT_EQ(root.out, "converting " + rootFile + " to " + rootFile.substr(1, rootFile.size() - 4) + "wav ... done\n");
    EXPECT_EQ(ts::listTree(work.path()), (Tree{rootFile.substr(1, rootFile.size() - 4) + "wav"}));
}

TEST(ResponseFiles, FoundOnlyWhenNoFileHasTheNameAndBounded) {
    POSIX_HOST_ONLY("/dev/zero and address-space limits (the unit tests check response files on Windows)");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string prefix;  // shell lines before the run (limits)
        std::string out;
        int status;
        Tree tree;  // the working directory afterwards
    };
    const std::string s = monoSphere({1, 2});
    const Case cases[] = {
        {"a file named like a response file is a file", {"-v", "@take.sph"}, "",
         "converting @take.sph to @take.wav ... done\n", 0,
         Tree{"@take.sph", "@take.wav", "cycle1", "cycle2", "list", "many", "take.sph"}},
        {"a response file", {"-v", "@list"}, "", "converting take.sph to take.wav ... done\n", 0,
         Tree{"@take.sph", "cycle1", "cycle2", "list", "many", "take.sph", "take.wav"}},
        {"a cycle", {"-v", "take.sph", "@cycle1"}, "", "Response file cycle1 names itself through response files\n", 1,
         Tree{"@take.sph", "cycle1", "cycle2", "list", "many", "take.sph"}},
        {"endless NUL bytes", {"-v", "take.sph", "@/dev/zero"}, "", "Response file /dev/zero holds a NUL byte\n", 1,
         Tree{"@take.sph", "cycle1", "cycle2", "list", "many", "take.sph"}},
        // 15 MiB of one-letter words, beyond a memory limit of 120 MiB: an
        // allocation fails somewhere, and the run ends with its line.
        {"more words than memory holds", {"-v", "take.sph", "@many"}, "ulimit -v 120000",
         "Not enough memory to go on\n", 1, Tree{"@take.sph", "cycle1", "cycle2", "list", "many", "take.sph"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (ts::kSanitized && !c.prefix.empty()) continue;  // no address-space limit under the sanitizers
        ts::TempDir dir;
        ts::writeFile(dir / "take.sph", s);
        ts::writeFile(dir / "@take.sph", s);
        ts::writeFile(dir / "list", "take.sph");
        ts::writeFile(dir / "cycle1", "@cycle2");
        ts::writeFile(dir / "cycle2", "take.sph @cycle1");
        std::string many;
        for (int i = 0; i < (15 << 20) / 2; ++i) many += "a ";
        ts::writeFile(dir / "many", many);
        const ts::RunResult r = ts::runSndlift(c.args, dir.path(), c.prefix);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ts::listTree(dir.path()), c.tree);
    }
}

// Runs in parallel into one log, each line whole: no line of one run is
// broken by another's. Long names make lines that straddle any fixed
// buffer boundary.
TEST(WholeLines, ParallelVerboseRunsIntoOneLogNeverInterleaveInsideALine) {
    POSIX_HOST_ONLY("parallel runs started from a shell script");
    ts::TempDir tmp;
    std::vector<std::string> names;
    for (int run = 0; run < 4; ++run) {
        const std::string d = tmp / ("in" + std::to_string(run));
        ts::makeDirs(d);
        for (int i = 0; i < 150; ++i) {
            const std::string name = std::string(37 + i % 50, static_cast<char>('a' + run)) + std::to_string(i);
            ts::writeFile(d + "/" + name + ".sph", monoSphere({i, -i}));
        }
    }
    std::string script = "exec >> " + (tmp / "log") + "\n";
    for (int run = 0; run < 4; ++run)
        script += "( cd " + (tmp / ("in" + std::to_string(run))) + " && \"$0\" -v -r . ) &\n";
    script += "wait; exit 0\n#";
    const ts::RunResult r = ts::runProgram({"/bin/sh", "-c", script, ts::binPath()}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = ts::readFile(tmp / "log");
    const std::regex line("converting \\./([a-d]+[0-9]+)\\.sph to \\./\\1\\.wav \\.\\.\\. done");
    int count = 0;
    std::istringstream ss(log);
    for (std::string l; std::getline(ss, l); ++count) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(count, 4 * 150);
}

}  // namespace

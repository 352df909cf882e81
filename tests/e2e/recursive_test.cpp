// Recursive runs (-r): the tree is mirrored into the working directory,
// SPHERE files are converted and other files copied exactly as a file
// argument would be, in place nothing is mirrored, and the walk neither
// leaves the tree nor meets its own outputs.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Every run is bounded in time, so that a walk that blocks (on a FIFO, say)
// or loops fails the test instead of hanging it.
ts::RunResult run(const std::vector<std::string>& args, const std::string& cwd,
                  const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {"/usr/bin/timeout", "60", ts::binPath()});
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::runProgram(argv, cwd);
}

std::string monoSphere(const std::vector<int>& samples) {
    return ts::sphereFile({"channel_count -i 1", "sample_count -i " + std::to_string(samples.size()),
                           "sample_rate -i 16000", "sample_n_bytes -i 2", "sample_byte_format -s2 01",
                           "sample_coding -s3 pcm"},
                          ts::le16(samples));
}

// What sndlift makes of one file given as a file argument, from another
// directory: the name and bytes of its single output.
std::pair<std::string, std::string> singleFileOutput(const std::string& input) {
    ts::TempDir dir;
    const ts::RunResult r = ts::runSndlift({input}, dir.path());
    EXPECT_EQ(r.status, 0) << input;
    const auto names = ts::listTree(dir.path());
    if (names.size() != 1) {
        ADD_FAILURE() << input << " gave " << names.size() << " outputs";
        return {};
    }
    return {names[0], ts::readFile(dir / names[0])};
}

// Files and directories below `dir` in the order the walk meets them.
void walkOrder(const std::string& dir, std::vector<fs::directory_entry>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(*it);
        if (it->is_directory() && !it->is_symlink()) walkOrder(it->path().string(), out);
    }
}

std::string wavName(const std::string& rel) { return rel.substr(0, rel.size() - 3) + "wav"; }

bool isSphereName(const std::string& p) {
    const std::string ext = p.substr(p.size() - 4);
    return ext == ".sph" || ext == ".SPH";
}

// The lines of a verbose mirror run, built from the tree as listed.
// The walk's lines against the expected ones, which follow the listing
// order of this host's readdir. A Windows build lists directories through
// FindFirstFileExW, in an order of its own: there the lines are compared
// whatever their order.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    std::sort(lines.begin(), lines.end());
    return lines;
}
void expectWalkLines(const std::string& actual, const std::string& expected) {
    if (ts::windowsTarget())
        EXPECT_EQ(sortedLines(actual), sortedLines(expected));
    else
        EXPECT_EQ(actual, expected);
}

std::string verboseLines(const std::string& top) {
    std::vector<fs::directory_entry> order;
    walkOrder(top, order);
    std::string want;
    for (const auto& e : order) {
        if (e.is_directory()) continue;
        const std::string p = e.path().string();
        const std::string rel = p.substr(top.size() + 1);
        if (isSphereName(p) && e.file_size() >= 1028)
            want += "converting " + p + " to " + wavName(rel) + " ... done\n";
        else
            want += "copying " + p + " to " + rel + " ... done\n";
    }
    return want;
}

struct Sample {
    const char* rel;
    std::string bytes;
};

// A tree with nested, empty and hidden sub-directories, hidden, read-only,
// empty and short files, SPHERE files among them.
std::vector<Sample> mixedTree(const std::string& top) {
    std::vector<Sample> files = {
        {"a.sph", monoSphere({1, -2, 300, -32768})},
        {"notes.txt", "plain text\n"},
        {".hidden", "dot file"},
        {"..notes", "two dots"},
        {".hid.sph", monoSphere({7, 8})},
        {"short.sph", "abc"},
        {"empty.dat", ""},
        {"ro.txt", "read only"},
        {"ro.sph", monoSphere({5, 6})},
        {"sub/b.sph", monoSphere({-1, -1, 2})},
        {"sub/deep/C.SPH", monoSphere({32767, -32767})},
        {"sub/deep/readme", std::string("bin\0ary\xff", 8)},
        {".hiddendir/d.sph", monoSphere({4, 4})},
    };
    ts::makeDirs(top + "/sub/deep");
    ts::makeDirs(top + "/sub/emptier");
    ts::makeDirs(top + "/empty");
    ts::makeDirs(top + "/.hiddendir");
    for (const auto& f : files) ts::writeFile(top + "/" + f.rel, f.bytes);
    chmod((top + "/ro.txt").c_str(), 0444);
    chmod((top + "/ro.sph").c_str(), 0444);
    return files;
}

const std::vector<std::string> kMixedMirror = {
    "..notes", ".hid.wav", ".hidden", ".hiddendir/", ".hiddendir/d.wav", "a.wav", "empty.dat", "empty/",
    "notes.txt", "ro.txt", "ro.wav", "short.sph", "sub/", "sub/b.wav", "sub/deep/", "sub/deep/C.wav",
    "sub/deep/readme", "sub/emptier/",
};

// Every output below `out` equals what the same input gives as a file argument.
void expectSameAsFileArguments(const std::string& top, const std::string& out) {
    std::vector<fs::directory_entry> order;
    walkOrder(top, order);
    for (const auto& e : order) {
        if (e.is_directory()) continue;
        const std::string p = e.path().string();
        const std::string rel = p.substr(top.size() + 1);
        const auto [name, bytes] = singleFileOutput(p);
        const std::string dir = rel.substr(0, rel.size() - fs::path(rel).filename().string().size());
        ASSERT_TRUE(ts::exists(out + "/" + dir + name)) << rel;
        EXPECT_EQ(ts::readFile(out + "/" + dir + name), bytes) << rel;
    }
}

TEST(Recursive, MirrorsTreeConvertsSphereCopiesTheRest) {
    ts::TempDir tmp;
    const std::string top = tmp / "in";
    const auto files = mixedTree(top);
    ts::makeDirs(tmp / "out");

    const ts::RunResult r = run({"-v", "-r", top}, tmp / "out");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expectWalkLines(r.out, verboseLines(top));  // one line per file, none for directories
    EXPECT_EQ(ts::listTree(tmp / "out"), kMixedMirror);

    for (const auto& f : files) {
        const std::string rel = f.rel;
        if (isSphereName(rel) && f.bytes.size() >= 1028)
            EXPECT_EQ(ts::readFile(tmp / "out/" + wavName(rel)).substr(44), f.bytes.substr(1024)) << rel;
        else
            EXPECT_EQ(ts::readFile(tmp / "out/" + rel), f.bytes) << rel;
    }
    expectSameAsFileArguments(top, tmp / "out");
}

TEST(Recursive, TimitCorpusTree) {
    const std::string top = ts::fixturesDir() + "/made/timit_like";
    ts::TempDir out;
    const ts::RunResult r = run({"-r", top}, out.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::vector<std::string> want;
    for (const auto& rel : ts::listTree(top)) {
        // SPHERE utterances named .WAV: the last three characters are
        // rewritten to "wa" and a kept 'V'.
        const bool utterance = rel.size() > 4 && rel.substr(rel.size() - 4) == ".WAV";
        want.push_back(utterance ? rel.substr(0, rel.size() - 3) + "waV" : rel);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ts::listTree(out.path()), want);
    EXPECT_EQ(want.size(), 26u);  // the fixture tree is there
    expectSameAsFileArguments(top, out.path());
}

// Nothing but regular files (and links to them) is read: FIFOs, sockets,
// devices and links to directories are passed over without a word, and no
// link takes the walk out of the tree or round in a loop.
TEST(Recursive, SpecialFilesAndLinks) {
    POSIX_HOST_ONLY("FIFOs, sockets, devices and symbolic links");
    ts::TempDir tmp;
    const std::string top = tmp / "in";
    ts::makeDirs(top + "/sub");
    ts::makeDirs(tmp / "outside");
    ts::writeFile(tmp / "outside/secret.txt", "outside the tree");
    ts::writeFile(top + "/plain.txt", "plain");
    ts::writeFile(top + "/real.sph", monoSphere({10, 20, 30}));
    ASSERT_EQ(mkfifo((top + "/fifo.sph").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((top + "/sub/pipe").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = top + "/sock";
    sockPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(sock);
    fs::create_symlink("plain.txt", top + "/link.txt");
    fs::create_symlink("../real.sph", top + "/sub/link.sph");
    fs::create_symlink(".", top + "/sub/self");
    fs::create_symlink("..", top + "/sub/up");
    fs::create_symlink(tmp / "outside", top + "/away");
    fs::create_symlink("loop-b", top + "/loop-a");
    fs::create_symlink("loop-a", top + "/loop-b");
    fs::create_symlink("missing", top + "/dangling");
    fs::create_symlink("/dev/zero", top + "/zero");
    fs::create_symlink("fifo.sph", top + "/to-fifo.sph");
    ts::makeDirs(tmp / "out");

    const ts::RunResult r = run({"-v", "-r", top}, tmp / "out");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::multiset<std::string> lines;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.insert(r.out.substr(at, nl - at));
    EXPECT_EQ(lines, (std::multiset<std::string>{
                         "copying " + top + "/plain.txt to plain.txt ... done",
                         "copying " + top + "/link.txt to link.txt ... done",
                         "converting " + top + "/real.sph to real.wav ... done",
                         "converting " + top + "/sub/link.sph to sub/link.wav ... done",
                     }));
    EXPECT_EQ(ts::listTree(tmp / "out"),
              (std::vector<std::string>{"link.txt", "plain.txt", "real.wav", "sub/", "sub/link.wav"}));
    EXPECT_EQ(ts::readFile(tmp / "out/link.txt"), "plain");
    EXPECT_EQ(fs::symlink_status(tmp / "out/link.txt").type(), fs::file_type::regular);
    EXPECT_EQ(ts::readFile(tmp / "out/sub/link.wav"), ts::readFile(tmp / "out/real.wav"));
}

// A sub-directory that cannot be listed is reported with the system's
// reason, the walk goes on with every other entry, and the exit status is
// 255 at the end. As root the program runs without the capabilities that
// override permission bits.
TEST(Recursive, UnlistableSubDirectoryIsReportedAndTheWalkGoesOn) {
    POSIX_HOST_ONLY("permission bits");
    ts::TempDir tmp;
    const std::string top = tmp / "in";
    ts::makeDirs(top + "/sub/locked");
    for (const char* f : {"f1.txt", "f2.sph", "f3.txt", "sub/g1.txt", "sub/g2.txt", "sub/locked/h.txt"})
        ts::writeFile(top + "/" + f, std::string(f).find(".sph") != std::string::npos ? monoSphere({1, 2}) : f);
    chmod((top + "/sub/locked").c_str(), 0);

    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        if (!ts::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv: permission bits do not apply";
        prefix = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"};
    }
    std::vector<std::string> probe = prefix;
    probe.insert(probe.end(), {"/bin/ls", top + "/sub/locked"});
    if (ts::runProgram(probe, tmp.path()).status == 0)
        GTEST_SKIP() << "permission bits do not stop this user from listing a directory";

    // Everything is done but the locked directory's contents; its mirror is made.
    std::vector<fs::directory_entry> order;
    walkOrder(top, order);
    std::string want;
    std::vector<std::string> wantTree;
    for (const auto& e : order) {
        const std::string p = e.path().string();
        const std::string rel = p.substr(top.size() + 1);
        if (e.is_directory()) {
            wantTree.push_back(rel + "/");
            if (rel == "sub/locked") want += "Unable to list directory " + p + ": Permission denied\n";
        } else if (rel.rfind("sub/locked/", 0) == 0) {
            continue;
        } else if (isSphereName(p)) {
            want += "converting " + p + " to " + wavName(rel) + " ... done\n";
            wantTree.push_back(wavName(rel));
        } else {
            want += "copying " + p + " to " + rel + " ... done\n";
            wantTree.push_back(rel);
        }
    }
    std::sort(wantTree.begin(), wantTree.end());

    ts::makeDirs(tmp / "out");
    const ts::RunResult r = run({"-v", "-r", top}, tmp / "out", prefix);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(ts::listTree(tmp / "out"), wantTree);

    // An unlistable top directory: its line, nothing made.
    ts::makeDirs(tmp / "out2");
    const ts::RunResult top2 = run({"-v", "-r", top + "/sub/locked"}, tmp / "out2", prefix);
    EXPECT_EQ(top2.status, 255);
    EXPECT_EQ(top2.out, "Unable to list directory " + top + "/sub/locked: Permission denied\n");
    EXPECT_EQ(top2.err, "");
    EXPECT_TRUE(ts::listTree(tmp / "out2").empty());
}

TEST(Recursive, ExistingMirrorDirectoriesAndFilesAreReusedAndOverwritten) {
    ts::TempDir tmp;
    const std::string top = tmp / "in";
    mixedTree(top);
    const std::string out = tmp / "out";
    ts::makeDirs(out + "/sub/deep");
    ts::writeFile(out + "/sub/b.wav", std::string(5000, 'x'));   // longer than the new output
    ts::writeFile(out + "/notes.txt", std::string(100, 'y'));
    ts::writeFile(out + "/sub/deep/readme", "old");
    ts::writeFile(out + "/sub/keep.me", "not ours");

    const ts::RunResult r = run({"-r", top}, out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::vector<std::string> want = kMixedMirror;
    want.push_back("sub/keep.me");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ts::listTree(out), want);
    EXPECT_EQ(ts::readFile(out + "/sub/keep.me"), "not ours");
    EXPECT_EQ(ts::readFile(out + "/notes.txt"), "plain text\n");
    expectSameAsFileArguments(top, out);
}

// In place: outputs beside their inputs, no directory made, plain files
// left alone without a line, and a SPHERE file named like a WAV file
// converted once only although its renamed input lands in the directory
// being walked.
TEST(Recursive, InPlaceRuns) {
    struct Case {
        const char* name;
        const char* cwd;   // relative to the temporary directory
        std::string arg;   // "@" stands for the tree's full path
        const char* shown; // how the input paths start in the verbose lines
    } cases[] = {
        {"dot", "tree", ".", "."},
        {"relative", "", "tree", "tree"},
        {"relative with trailing separator", "", "tree/", "tree"},
        {"full path of the working directory", "tree", "@", "@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ts::TempDir tmp;
        const std::string top = tmp / "tree";
        ts::makeDirs(top + "/sub/empty");
        const std::string x = monoSphere({1, 2, 3}), y = monoSphere({-4, 4}), z = monoSphere({9, 9});
        ts::writeFile(top + "/x.sph", x);
        ts::writeFile(top + "/sub/y.sph", y);
        ts::writeFile(top + "/Z.WAV", z);
        ts::writeFile(top + "/plain.txt", "keep");
        ts::writeFile(top + "/sub/notes", "keep too");
        std::vector<std::string> want = ts::listTree(top);
        for (const char* added : {"x.wav", "sub/y.wav", "Z.sph"}) want.push_back(added);
        std::sort(want.begin(), want.end());

        const std::string arg = c.arg == "@" ? top : c.arg;
        const std::string shown = std::string(c.shown) == "@" ? top : c.shown;
        std::vector<fs::directory_entry> order;
        walkOrder(top, order);
        std::string lines;
        for (const auto& e : order) {
            const std::string name = e.path().filename().string();
            const std::string p = shown + e.path().string().substr(top.size());
            if (name == "Z.WAV")
                lines += "converting " + p.substr(0, p.size() - 3) + "sph to " + p + " ... done\n";
            else if (name == "x.sph" || name == "y.sph")
                lines += "converting " + p + " to " + p.substr(0, p.size() - 3) + "wav ... done\n";
        }

        const ts::RunResult r = run({"-v", "-r", arg}, tmp / c.cwd);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        expectWalkLines(r.out, lines);
        EXPECT_EQ(ts::listTree(top), want);
        EXPECT_EQ(ts::readFile(top + "/x.wav").substr(44), x.substr(1024));
        EXPECT_EQ(ts::readFile(top + "/sub/y.wav").substr(44), y.substr(1024));
        EXPECT_EQ(ts::readFile(top + "/Z.sph"), z);
        EXPECT_EQ(ts::readFile(top + "/Z.WAV").substr(44), z.substr(1024));
        EXPECT_EQ(ts::readFile(top + "/plain.txt"), "keep");
        if (std::string(c.cwd).empty()) {
            EXPECT_EQ(ts::listTree(tmp.path()).size(), want.size() + 1);
        }
    }
}

// With the working directory inside the walked tree, the run ends with one
// copy of the tree, however often it is repeated: the working directory
// and the mirrors made in it are never walked.
TEST(Recursive, WorkingDirectoryInsideTheTree) {
    struct Case {
        const char* cwd;
        std::vector<std::string> want;  // below the working directory
    } cases[] = {
        {"out", {"a/", "a/b/", "a/y.wav", "sub/", "sub/z.txt", "t.txt", "x.wav"}},
        {"a/b/out", {"a/", "a/b/", "a/y.wav", "sub/", "sub/z.txt", "t.txt", "x.wav"}},
        // An input directory as the working directory: it is not walked itself.
        {"sub", {"a/", "a/b/", "a/y.wav", "t.txt", "x.wav", "z.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cwd);
        ts::TempDir tmp;
        const std::string top = tmp / "tree";
        ts::makeDirs(top + "/a/b");
        ts::makeDirs(top + "/sub");
        ts::writeFile(top + "/x.sph", monoSphere({1, 1}));
        ts::writeFile(top + "/t.txt", "t");
        ts::writeFile(top + "/a/y.sph", monoSphere({2, 2}));
        ts::writeFile(top + "/sub/z.txt", "z");
        const std::string cwd = top + "/" + c.cwd;
        ts::makeDirs(cwd);
        const std::vector<std::string> inputs = ts::listTree(top);

        for (int pass = 1; pass <= 2; ++pass) {
            const ts::RunResult r = run({"-r", top}, cwd);
            EXPECT_EQ(r.status, 0) << "pass " << pass;
            EXPECT_EQ(r.out, "") << "pass " << pass;
            EXPECT_EQ(r.err, "") << "pass " << pass;
            EXPECT_EQ(ts::listTree(cwd), c.want) << "pass " << pass;
        }
        // Nothing was written outside the working directory.
        std::vector<std::string> outside;
        const std::string below = std::string(c.cwd) + "/";
        for (const auto& rel : ts::listTree(top))
            if (rel.compare(0, below.size(), below) != 0) outside.push_back(rel);
        std::vector<std::string> inputsOutside;
        for (const auto& rel : inputs)
            if (rel.compare(0, below.size(), below) != 0) inputsOutside.push_back(rel);
        EXPECT_EQ(outside, inputsOutside);
    }
}

// The working directory above the tree, with a sub-directory named like the
// tree: mirrors of in/in/X... land in in/X..., inside the tree. Those the
// walk has not listed yet must not be walked as if they were inputs.
TEST(Recursive, MirrorsMadeInsideTheTreeAreNotWalked) {
    ts::TempDir tmp;
    const std::string top = tmp / "in";
    ts::makeDirs(top + "/in");
    std::vector<std::string> xs;
    // Enough siblings that some are listed after "in" and walked after it.
    for (int i = 0; i < 64; ++i) {
        std::string x = "X";
        x += std::to_string(i);
        ts::makeDirs(top + "/" + x);
        ts::makeDirs(top + "/in/" + x + "/B");
        ts::writeFile(top + "/in/" + x + "/B/f.txt", x);
        xs.push_back(x);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(top)) names.push_back(e.path().filename().string());
        if (i >= 3 && names.back() != "in") break;
    }
    const ts::RunResult r = run({"-r", top}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::vector<std::string> want = {"in/", "in/in/"};
    for (const auto& x : xs) {
        want.push_back(x + "/");  // the mirror of in/X, and nothing in it
        for (std::string base : {"in/", "in/in/"}) {
            base += x;
            want.push_back(base + "/");
            want.push_back(base + "/B/");
            want.push_back(base + "/B/f.txt");
        }
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ts::listTree(tmp.path()), want);
}

// One trailing separator in the -r argument walks the same tree with the
// same lines as the plain path. A backslash is a character of a name, so
// the path spelled with backslashes names no directory.
TEST(Recursive, SpellingsOfTheInputPath) {
    ts::TempDir tmp;
    const std::string top = tmp / "in";
    mixedTree(top);
    {
        ts::TempDir out;
        const ts::RunResult r = run({"-v", "-r", top + "/"}, out.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        expectWalkLines(r.out, verboseLines(top));
        EXPECT_EQ(ts::listTree(out.path()), kMixedMirror);
        EXPECT_EQ(ts::readFile(out / "sub/deep/readme"), ts::readFile(top + "/sub/deep/readme"));
    }
    std::string back = top;
    std::replace(back.begin(), back.end(), '/', '\\');
    ts::TempDir out;
    const ts::RunResult r = run({"-v", "-r", back}, out.path());
    if (ts::windowsTarget()) {
        // Backslashes separate on Windows: the same tree.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ts::listTree(out.path()), kMixedMirror);
    } else {
        // On POSIX hosts they are part of the one name, which names nothing.
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "Unable to list directory " + back + ": No such file or directory\n");
        EXPECT_TRUE(ts::listTree(out.path()).empty());
    }
}

// No walk at all: exit status 255, one line naming the path with the
// reason, nothing made.
TEST(Recursive, InputPathsThatCannotBeWalked) {
    ts::TempDir tmp;
    ts::writeFile(tmp / "file.sph", monoSphere({1}));
    const std::pair<std::string, std::string> cases[] = {
        {"missing", "Unable to list directory missing: No such file or directory\n"},
        {tmp / "missing", "Unable to list directory " + tmp / "missing" + ": No such file or directory\n"},
        {tmp / "file.sph", "Unable to list directory " + tmp / "file.sph" + ": Not a directory\n"},
        {"/", "Refusing to walk /: it is the root directory\n"},
        {"", "Unable to list directory : No such file or directory\n"},
    };
    for (const auto& [arg, line] : cases) {
        SCOPED_TRACE("'" + arg + "'");
        ts::TempDir cwd;
        const ts::RunResult r = run({"-v", "-r", arg}, cwd.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, line);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(ts::listTree(cwd.path()).empty());
    }
}

}  // namespace

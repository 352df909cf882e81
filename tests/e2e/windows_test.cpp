// The Windows build (sndlift.exe under Wine) as a Windows user meets it:
// drive letters and backslashes, DOS attributes set with attrib, Unicode
// names, paths beyond 260 characters, wild-cards and response files, CR LF
// line ends and the program's name, and outputs byte for byte those of
// the Linux build. Run by the mingw-e2e preset; skipped elsewhere.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The Windows spelling of a path of this machine: Wine's drive Z: is "/".
std::string dosPath(const std::string& unixPath) {
    std::string p = "Z:" + unixPath;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

std::string monoSphere(const std::vector<int>& samples) {
    return ts::sphereFile({"channel_count -i 1", "sample_count -i " + std::to_string(samples.size()),
                           "sample_rate -i 16000", "sample_n_bytes -i 2", "sample_byte_format -s2 01",
                           "sample_coding -s3 pcm"},
                          ts::le16(samples));
}

// Every file below `dir` with its bytes.
std::vector<std::pair<std::string, std::string>> contents(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& rel : ts::listTree(dir))
        if (rel.back() != '/') out.push_back({rel, ts::readFile(dir + "/" + rel)});
    return out;
}

void copyTree(const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive);
}

// Every sample and every fixture, converted by both builds with each set of
// options: the same files, byte for byte, and the same report.
TEST(Windows, OutputsAreByteIdenticalToTheLinuxBuild) {
    WINDOWS_HOST_ONLY("compares the Windows build with the Linux one");
    const std::vector<std::vector<std::string>> optionSets = {{}, {"-f", "raw"}, {"-c", "1"}, {"-c", "2", "-p"},
                                                              {"-u", "-f", "raw"}};
    for (const auto& opts : optionSets) {
        std::string trace;
        for (const auto& o : opts) trace += o + " ";
        SCOPED_TRACE(trace);
        ts::TempDir tmp;
        ts::makeDirs(tmp / "in");
        copyTree(ts::samplesDir(), tmp / "in/samples");
        copyTree(ts::fixturesDir(), tmp / "in/fixtures");
        ts::makeDirs(tmp / "linux");
        ts::makeDirs(tmp / "windows");
        std::vector<std::string> args = opts;
        args.insert(args.end(), {"-r", tmp / "in"});
        std::vector<std::string> linuxArgv{ts::hostBinPath()};
        linuxArgv.insert(linuxArgv.end(), args.begin(), args.end());
        const ts::RunResult linuxRun = ts::runProgram(linuxArgv, tmp / "linux");
        const ts::RunResult windowsRun = ts::runSndlift(args, tmp / "windows");
        EXPECT_EQ(windowsRun.status, linuxRun.status);
        // The same lines (the walks list directories in orders of their own).
        auto lines = [](const std::string& text) {
            std::vector<std::string> v;
            size_t at = 0;
            for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) v.push_back(text.substr(at, nl - at));
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(lines(windowsRun.out), lines(linuxRun.out));
        const auto want = contents(tmp / "linux");
        EXPECT_GT(want.size(), 20u);
        const auto got = contents(tmp / "windows");
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].first, want[i].first);
            EXPECT_TRUE(got[i].second == want[i].second) << want[i].first << " differs";
        }
    }
}

// Drive letters and backslashes, in -r and in file arguments; the lines
// show the paths in the spelling given, joined with '\' below it.
TEST(Windows, DriveLettersAndBackslashes) {
    WINDOWS_HOST_ONLY("DOS paths");
    ts::TempDir tmp;
    ts::makeDirs(tmp / "in/sub");
    ts::makeDirs(tmp / "out");
    ts::writeFile(tmp / "in/sub/a.sph", monoSphere({1, 2, 3}));
    ts::writeFile(tmp / "in/b.sph", monoSphere({4, 5}));
    const std::string in = dosPath(tmp / "in");

    ts::RunResult r = ts::runSndlift({"-v", "-r", in}, tmp / "out");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> got;
    for (size_t at = 0, nl; (nl = r.rawOut.find("\r\n", at)) != std::string::npos; at = nl + 2)
        got.push_back(r.rawOut.substr(at, nl - at));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"converting " + in + "\\b.sph to b.wav ... done",
                                             "converting " + in + "\\sub\\a.sph to sub\\a.wav ... done"}));
    EXPECT_EQ(ts::listTree(tmp / "out"), (std::vector<std::string>{"b.wav", "sub/", "sub/a.wav"}));

    // A file argument with a drive: converted into the working directory.
    ts::TempDir other;
    r = ts::runSndlift({"-v", in + "\\sub\\a.sph", dosPath(tmp / "in") + "/b.sph"}, other.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.rawOut, "converting " + in + "\\sub\\a.sph to a.wav ... done\r\nconverting " + in +
                            "/b.sph to b.wav ... done\r\n");
    EXPECT_EQ(ts::listTree(other.path()), (std::vector<std::string>{"a.wav", "b.wav"}));

    // The root of a drive is refused however it is spelled.
    for (const char* root : {"Z:\\", "Z:/", "\\", "C:\\"}) {
        r = ts::runSndlift({"-r", root}, other.path());
        EXPECT_EQ(r.rawOut, std::string("Refusing to walk ") + root + ": it is the root directory\r\n") << root;
        EXPECT_EQ(r.status, 255) << root;
    }
}

// System files are passed over by the walk, hidden and read-only ones
// converted, as the DOS bits that attrib sets say.
TEST(Windows, HiddenAndSystemFilesSetWithAttrib) {
    WINDOWS_HOST_ONLY("DOS attributes");
    ts::TempDir tmp;
    ts::makeDirs(tmp / "in");
    ts::makeDirs(tmp / "out");
    for (const char* f : {"plain.sph", "hidden.sph", "system.sph", "ro.sph"}) ts::writeFile(tmp / (std::string("in/") + f), monoSphere({7, 8, 9}));
    for (const auto& [flag, file] : std::vector<std::pair<std::string, std::string>>{
             {"+h", "hidden.sph"}, {"+s", "system.sph"}, {"+r", "ro.sph"}}) {
        const ts::RunResult a = ts::runProgram({"wine", "attrib", flag, dosPath(tmp / "in/" + file)}, tmp.path());
        ASSERT_EQ(a.status, 0) << a.out << a.err;
    }
    const ts::RunResult shown = ts::runProgram({"wine", "attrib", dosPath(tmp / "in/system.sph")}, tmp.path());
    ASSERT_NE(shown.out.find('S'), std::string::npos) << "attrib could not set the bit here: " << shown.out;

    const ts::RunResult r = ts::runSndlift({"-r", tmp / "in"}, tmp / "out");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ts::listTree(tmp / "out"), (std::vector<std::string>{"hidden.wav", "plain.wav", "ro.wav"}));
    ts::runProgram({"wine", "attrib", "-r", dosPath(tmp / "in/ro.sph")}, tmp.path());
}

// Names outside ASCII survive the command line, the walk, the output name
// and the report; a name whose last characters are not ASCII keeps them whole.
TEST(Windows, UnicodeNames) {
    WINDOWS_HOST_ONLY("the UTF-16 command line and file names of Windows");
    ts::TempDir tmp;
    const std::string name = "\xc3\xa9t\xc3\xa9-\xe2\x9c\x93";  // "été-✓"
    ts::makeDirs(tmp / ("in/" + name));
    ts::writeFile(tmp / ("in/" + name + "/" + name + ".sph"), monoSphere({1, 2, 3}));
    ts::writeFile(tmp / ("in/x.sp\xc3\xa9"), monoSphere({2, 3, 4}));  // "x.spé"
    ts::makeDirs(tmp / "out");
    ts::RunResult r = ts::runSndlift({"-v", "-r", tmp / "in"}, tmp / "out");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(name + "/" + name + ".wav ... done"), std::string::npos) << r.out;
    EXPECT_EQ(ts::listTree(tmp / "out"),
              (std::vector<std::string>{"x.wa\xc3\xa9", name + "/", name + "/" + name + ".wav"}));
    r = ts::runSndlift({"-v", name + "/" + name + ".sph"}, tmp / "in");
    EXPECT_EQ(r.out, "converting " + name + "/" + name + ".sph to " + name + "/" + name + ".wav ... done\n");
}

// A tree whose paths pass 260 characters, walked from a short working directory.
TEST(Windows, PathsBeyond260Characters) {
    WINDOWS_HOST_ONLY("the MAX_PATH limit of Win32");
    ts::TempDir tmp;
    std::string rel;
    for (int i = 0; i < 5; ++i) rel += std::string(60, static_cast<char>('a' + i)) + "/";
    ts::makeDirs(tmp / ("in/" + rel));
    ts::writeFile(tmp / ("in/" + rel + "deep.sph"), monoSphere({3, 4}));
    ts::makeDirs(tmp / "out");
    ASSERT_GT((tmp / ("in/" + rel + "deep.sph")).size(), 300u);
    const ts::RunResult r = ts::runSndlift({"-r", tmp / "in"}, tmp / "out");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(ts::exists(tmp / ("out/" + rel + "deep.wav")));
    EXPECT_EQ(ts::readFile(tmp / ("out/" + rel + "deep.wav")).substr(44), ts::le16({3, 4}));
    // In place, and as a file argument.
    const ts::RunResult again = ts::runSndlift({"-f", "raw", "in/" + rel + "deep.sph"}, tmp.path());
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(ts::readFile(tmp / ("in/" + rel + "deep.raw")), ts::le16({3, 4}));
}

// Wild-cards are matched as Windows matches them, response files may hold
// DOS paths, and diagnostics name the program without ".exe".
TEST(Windows, WildcardsResponseFilesAndTheProgramName) {
    WINDOWS_HOST_ONLY("the Windows runtime's expansion");
    ts::TempDir tmp;
    ts::makeDirs(tmp / "d");
    ts::writeFile(tmp / "d/One.SPH", monoSphere({1, 2, 3}));
    ts::writeFile(tmp / "d/two.sph", monoSphere({2, 3, 4}));
    ts::writeFile(tmp / "d/three.txt", "x");
    ts::RunResult r = ts::runSndlift({"-v", "d\\*.sph"}, tmp.path());
    EXPECT_EQ(r.rawOut, "converting d\\One.SPH to d\\One.wav ... done\r\nconverting d\\two.sph to d\\two.wav ... done\r\n");
    ts::writeFile(tmp / "list", "-f raw \"" + dosPath(tmp / "d") + "\\two.sph\"\r\nd\\?ne.sph\r\n");
    r = ts::runSndlift({"-v", "@list"}, tmp.path());
    EXPECT_EQ(r.status, 0);
    // The first file names a directory other than the working one: every
    // output goes into the working directory.
    EXPECT_EQ(r.rawOut, "converting " + dosPath(tmp / "d") +
                            "\\two.sph to two.raw ... done\r\nconverting d\\One.SPH to One.raw ... done\r\n");
    r = ts::runSndlift({"-z", "x.sph"}, tmp.path());
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "sndlift: illegal option -- z");
}

}  // namespace

// File names in the lines of both programs: a name may hold any byte but the
// NUL, line feeds and terminal escapes among them. Every line shows such a
// name with its control characters escaped, so that one line stays one
// line and no name forges a line; a name without them prints as it is.
// Every failure line of sndlift-cat names its file, whatever the name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cat_support.h"
#include "test_support.h"

namespace {

std::string sample() { return ts::readFile(ts::samplesDir() + "/speech16_01.sph"); }
std::string fixture(const std::string& name) { return ts::readFile(ts::fixturesDir() + "/" + name); }

using cat::runCat;

// Control characters cannot be in a Windows file name.
#define SKIP_WITHOUT_CONTROL_NAMES()                                                  \
    if (ts::windowsTarget()) GTEST_SKIP() << "Windows names hold no control characters"

TEST(NameEscaping, ALineFeedInANameCannotForgeAProgressLine) {
    SKIP_WITHOUT_CONTROL_NAMES();
    ts::TempDir dir;
    const std::string evil = "a\nconverting evil.sph to evil.wav ... done\nb.sph";
    ts::writeFile(dir / evil, sample());
    ts::writeFile(dir / "plain.sph", sample());
    const ts::RunResult r = ts::runSndlift({"-v", "./" + evil, "./plain.sph"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "converting ./a\\nconverting evil.sph to evil.wav ... done\\nb.sph to "
              "./a\\nconverting evil.sph to evil.wav ... done\\nb.wav ... done\n"
              "converting ./plain.sph to ./plain.wav ... done\n");
    // Only the lines are escaped: the output has its real name.
    EXPECT_EQ(ts::readFile(dir / "a\nconverting evil.sph to evil.wav ... done\nb.wav"),
              ts::readFile(dir / "plain.wav"));
    EXPECT_FALSE(ts::exists(dir / "evil.wav"));
}

struct Name {
    std::string raw;     // the file's name, ending in ".sph"
    std::string shown;   // as the lines show it
    std::string cell;    // as an --info cell shows it
};

// Names with each kind of control character, and names without any, which
// print exactly as they are (a backslash in a line stays one; --info cells
// double it, as they always have).
std::vector<Name> names() {
    std::vector<Name> all = {
        {"\xc3\xa9t\xc3\xa9 two.sph", "\xc3\xa9t\xc3\xa9 two.sph", "\xc3\xa9t\xc3\xa9 two.sph"},
    };
    // Windows names hold no control characters, and a backslash separates
    // directories there.
    if (!ts::windowsTarget()) {
        const std::vector<Name> control = {
            {"back\\slash.sph", "back\\slash.sph", "back\\\\slash.sph"},
            {"tab\there.sph", "tab\\there.sph", "tab\\there.sph"},
            {"lf\nline.sph", "lf\\nline.sph", "lf\\nline.sph"},
            {"cr\rback.sph", "cr\\rback.sph", "cr\\rback.sph"},
            {"esc\x1b[31mred.sph", "esc\\x1b[31mred.sph", "esc\\x1b[31mred.sph"},
            {"bel\x07\x01" "del\x7f.sph", "bel\\x07\\x01del\\x7f.sph", "bel\\x07\\x01del\\x7f.sph"},
            {"mixed\\\n.sph", "mixed\\\\n.sph", "mixed\\\\\\n.sph"},
        };
        all.insert(all.end(), control.begin(), control.end());
    }
    return all;
}

// `name` with its last three characters rewritten, as output names are.
std::string renamed(const std::string& name, const std::string& ext) { return name.substr(0, name.size() - 3) + ext; }

TEST(NameEscaping, EveryLineOfTheCommandShowsControlCharactersEscaped) {
    for (const Name& n : names()) {
        SCOPED_TRACE(n.shown);
        ts::TempDir dir;
        ts::makeDirs(dir / "src");
        ts::makeDirs(dir / "out");
        ts::writeFile(dir / "src/" + n.raw, sample());
        ts::writeFile(dir / "src/" + renamed(n.raw, "txt"), "a plain file");
        ts::writeFile(dir / "src/bad" + n.raw,
                      ts::sphereFile({"channel_count -i 1", "sample_rate -i 8000"}, std::string(100, '\0')));

        // Mirrored: copies, conversions and refusals name both sides.
        ts::RunResult r = ts::runSndlift({"-v", "-r", dir / "src"}, dir / "out");
        EXPECT_EQ(r.status, 0);
        const std::string src = dir.path() + "/src/";
        for (const std::string& line :
             {"copying " + src + renamed(n.shown, "txt") + " to " + renamed(n.shown, "txt") + " ... done\n",
              "converting " + src + n.shown + " to " + renamed(n.shown, "wav") + " ... done\n",
              "Incomplete/unusable sphere header in " + src + "bad" + n.shown + "\n"})
            EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
        EXPECT_EQ(ts::readFile(dir / "out/" + renamed(n.raw, "txt")), "a plain file");

        // In place: the progress line, and per-file refusals.
        r = ts::runSndlift({"-v", "src/" + n.raw, "src/bad" + n.raw, "src/missing" + n.raw}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "converting src/" + n.shown + " to src/" + renamed(n.shown, "wav") + " ... done\n" +
                             "Incomplete/unusable sphere header in src/bad" + n.shown + "\n" +
                             "Unable to open input file src/missing" + n.shown + "\n");
        EXPECT_EQ(ts::readFile(dir / "src/" + renamed(n.raw, "wav")).size(), sample().size() - 1024 + 44);
    }
}

TEST(NameEscaping, EveryLineOfSndliftCatShowsControlCharactersEscaped) {
    for (const Name& n : names()) {
        SCOPED_TRACE(n.shown);
        ts::TempDir dir;
        ts::writeFile(dir / n.raw, sample());
        ts::writeFile(dir / renamed(n.raw, "txt"), std::string(3000, 't'));
        ts::writeFile(dir / renamed(n.raw, "nis"), fixture("made/headers/test.nis"));
        ts::writeFile(dir / renamed(n.raw, "wv2"), fixture("synthetic/s16-v2-noend.sph"));
        struct Case {
            std::vector<std::string> args;
            int status;
            std::string err;
        };
        const Case cases[] = {
            {{"-o", n.raw + ".wav", n.raw}, 0, ""},
            {{"-o", renamed(n.raw, "txt.wav"), renamed(n.raw, "txt")}, 1,
             "sndlift-cat: " + renamed(n.shown, "txt") + " is not a NIST SPHERE file\n"},
            {{"-o", "x.raw", "-f", "raw", renamed(n.raw, "nis")}, 0,
             "sndlift-cat: Warning: file size (51971) contradicts header in " + renamed(n.shown, "nis") + "\n"},
            {{"-o", "x.wav", renamed(n.raw, "wv2")}, 1,
             "sndlift-cat: " + renamed(n.shown, "wv2") + ": premature EOF on compressed stream\n"},
            {{"-o", "x.wav", "missing" + n.raw}, 1,
             "sndlift-cat: cannot open missing" + n.shown + ": No such file or directory\n"},
            {{"-o", "none/" + n.raw, n.raw}, 1,
             "sndlift-cat: cannot create none/" + n.shown + ": No such file or directory\n"},
            {{"-c", "3", "-o", "x.wav", n.raw}, 1, "sndlift-cat: " + n.shown + " has 1 channel: there is no channel 3\n"},
        };
        for (const Case& c : cases) {
            const ts::RunResult r = runCat(c.args, dir.path());
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(ts::readFile(dir / (n.raw + ".wav")).substr(0, 4), "RIFF");

        // --info: the path cell (the name read back exactly), the status cell
        // (the line of standard error, read back exactly), the line itself.
        const ts::RunResult r = runCat({"--info", n.raw, renamed(n.raw, "txt")}, dir.path());
        EXPECT_EQ(r.status, 1);
        const std::size_t rowAt = r.out.find('\n') + 1;
        EXPECT_EQ(r.out.substr(rowAt, r.out.find('\t', rowAt) - rowAt), n.cell);
        const std::size_t txtRow = r.out.find(renamed(n.cell, "txt") + "\tnot-sphere\t");
        ASSERT_NE(txtRow, std::string::npos) << r.out;
        EXPECT_EQ(r.out[txtRow - 1], '\n');
        std::string statusCell;
        for (const char c : renamed(n.shown, "txt")) c == '\\' ? statusCell += "\\\\" : statusCell += c;
        EXPECT_NE(r.out.find("\t" + statusCell + " is not a NIST SPHERE file\n"), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
        EXPECT_EQ(r.err, "sndlift-cat: " + renamed(n.shown, "txt") + " is not a NIST SPHERE file\n");
    }
}

// sndlift-cat names the file in every failure line, also where the name is
// a word of the engine's line (it once left the name out when the line held
// it anywhere).
TEST(NameEscaping, EveryFailureOfSndliftCatNamesItsFile) {
    struct Case {
        std::string name;
        std::string fixture;
        std::string line;  // the engine's line after "NAME: "
    };
    const Case cases[] = {
        {"19", "made/wsj_like/test.WV2", "sanity check fails trying to decode function 19"},
        {"decode", "made/wsj_like/test.WV2", "sanity check fails trying to decode function 19"},
        {"compressed", "synthetic/s16-v2-noend.sph", "premature EOF on compressed stream"},
        {"EOF", "synthetic/s16-v2-noend.sph", "premature EOF on compressed stream"},
    };
    ts::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::writeFile(dir / c.name, fixture(c.fixture));
        for (const std::string format : {"wav", "raw", "flac"}) {
            const ts::RunResult r = runCat({"-f", format, "-o", "x.out", c.name}, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "sndlift-cat: " + c.name + ": " + c.line + "\n");
        }
        const ts::RunResult info = runCat({"--info", c.name}, dir.path());
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(info.err, "sndlift-cat: " + c.name + ": " + c.line + "\n");
        EXPECT_NE(info.out.find("\t" + c.name + ": " + c.line + "\n"), std::string::npos) << info.out;
    }
}

}  // namespace

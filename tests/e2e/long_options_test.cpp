// The long options of sndlift: help and version, option errors, and what
// --output-dir, --files-from, --skip-existing, --strict and --summary do to
// real runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Args = std::vector<std::string>;

// Four 2-byte samples, so the data part is 8 bytes and a WAV made from it is 52 (a 44-byte header
// and the data). The byte order "10" has to agree with ts::be16, which lays the samples down most
// significant byte first.
const std::vector<std::string> kMono = {"channel_count -i 1", "sample_count -i 4", "sample_rate -i 8000",
                                        "sample_n_bytes -i 2", "sample_byte_format -s2 10", "sample_coding -s3 pcm"};

// Only the first sample changes with `first`, so each number gives a file of the same size but
// other bytes. Comparing contents then also catches an output made from the wrong input, which a
// list of names or sizes would miss.
std::string sphere(int first) { return ts::sphereFile(kMono, ts::be16({first, 2, -3, 4})); }

// A corpus of SPHERE files and a plain one, in two levels.
void makeCorpus(const std::string& root) {
    // This one call has to make the root and both levels below it, as callers pass a root that
    // does not exist yet. The tests rely on the mix below: three SPHERE files to convert and one
    // plain file to copy, spread over all the levels.
    ts::makeDirs(root + "/a/b");
    ts::writeFile(root + "/top.sph", sphere(1));
    ts::writeFile(root + "/a/one.sph", sphere(2));
    ts::writeFile(root + "/a/b/two.sph", sphere(3));
    ts::writeFile(root + "/a/notes.txt", "plain\n");
}

// Every file below `dir` with its bytes, directories as names only.
std::vector<std::string> treeWithContents(const std::string& dir) {
    // An entry is "a/b/" for a directory and "a/notes.txt=plain\n" for a file, so one comparison
    // of two vectors checks names, nesting and bytes together. It is used both for expected
    // outputs and to prove that an input tree was left alone.
    std::vector<std::string> all;
    for (const std::string& name : ts::listTree(dir))
        all.push_back(name.ends_with('/') ? name : name + "=" + ts::readFile(dir + "/" + name));
    return all;
}

TEST(LongOptions, HelpAndVersionOnStandardOutput) {
    ts::TempDir dir;
    const auto help = ts::runSndlift({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // rfind with position 0 can only match at the very start, so this asks whether the help begins
    // with the usage lines; any other text gives npos and fails.
    EXPECT_EQ(help.out.rfind("Usage:\nsndlift [-v] [-c 1|2] [-p|-u] [-f raw] infile_spec\n", 0), 0u) << help.out;
    for (const char* name : {"--help", "--version", "--output-dir DIR", "--files-from FILE", "--null", "--skip-existing",
                             "--strict", "--summary"})
        EXPECT_NE(help.out.find(name), std::string::npos) << name;
    // Help wins over short options and file arguments, and touches nothing.
    ts::writeFile(dir / "x.sph", sphere(1));
    // x.sph is a file that would convert, so the missing x.wav below shows that the run stopped at
    // the help text and not at a bad input.
    EXPECT_EQ(ts::runSndlift({"-v", "--help", "-p", "x.sph"}, dir.path()).out, help.out);
    EXPECT_FALSE(ts::exists(dir / "x.wav"));

    // The second form names a directory that does not exist. A walk of it would end with a failure
    // status, so status 0 shows that --version is answered before any input is looked at.
    for (const Args& args : {Args{"--version"}, Args{"--version", "-r", "nowhere"}}) {
        const auto v = ts::runSndlift(args, dir.path());
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.out, std::string("sndlift ") + SNDLIFT_VERSION + "\n");
        EXPECT_EQ(v.err, "");
    }
}

TEST(LongOptions, ErrorsAreOneLineAndTheUsageStatus) {
    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", sphere(1));
    // An empty `line` marks a case whose words never reach the long-option checks; for it only the
    // usage text is looked for, not an exact message.
    struct Case {
        Args args;
        std::string line;
    };
    // Each case breaks one rule: an unknown name, a number with a letter after it, a value missing
    // at the end of the line, a value given but empty, and a value for an option that takes none.
    // "--output-dir" and "--output-dir=" are different errors with different messages.
    const Case cases[] = {
        {{"--bogus", "x.sph"}, "sndlift: unknown option --bogus (see --help)\n"},
        {{"-v", "--jobs=2x", "x.sph"}, "sndlift: option --jobs takes a number from 0 to 9999 (see --help)\n"},
        {{"--output-dir"}, "sndlift: option --output-dir needs a value (see --help)\n"},
        {{"--output-dir=", "x.sph"}, "sndlift: option --output-dir needs a non-empty value (see --help)\n"},
        {{"--strict=yes", "x.sph"}, "sndlift: option --strict takes no value (see --help)\n"},
        {{"-c", "--strict", "x.sph"}, ""},  // the argument of -c: no valid channel, as the short options say
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto r = ts::runSndlift(c.args, dir.path());
        if (c.line.empty()) {
            // What the short-option rules alone make of the same words.
            EXPECT_NE(r.err.find("Usage:"), std::string::npos);
        } else {
            EXPECT_EQ(r.err, c.line);
            EXPECT_EQ(r.out, "");
        }
        // Both kinds of error share status 1 and must come before any conversion: x.sph is valid,
        // so an x.wav here would mean that the run went on after the error.
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(ts::exists(dir / "x.wav"));
    }
    // After "--" or a file argument, a word with two dashes is a file argument.
    ts::writeFile(dir / "--strict.sph", sphere(1));
    // In the first form "--" ends the options, in the second the file argument x.sph does. Read as
    // an option, "--strict.sph" would be unknown and give status 1.
    for (const Args& args : {Args{"--", "--strict.sph"}, Args{"x.sph", "--strict.sph"}}) {
        const auto r = ts::runSndlift(args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(ts::exists(dir / "--strict.wav"));
        // Without this the second round would find the first round's output and pass even if it
        // wrote nothing itself.
        std::remove((dir / "--strict.wav").c_str());
    }
}

// The lines of `text` in byte order (the walk lists in the host's order).
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    // The step is taken in the body: "b\na\n" gives "b" at 0, "a" at 2, then `at` is 4, the size,
    // and the loop ends, so a final line feed adds no empty line. For a last line without one,
    // `end` is npos and substr cuts the huge count off at the end of the text.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The tree a plain run mirrors from an absolute input directory into an
// empty working directory: what --output-dir must give below its directory.
std::vector<std::string> plainMirror(const std::string& corpus, const std::string& scratch) {
    // The whole of `scratch` is returned, so it must be a new directory used for nothing else; a
    // file left in it would become part of what the tests expect.
    ts::makeDirs(scratch);
    const auto r = ts::runSndlift({"-r", corpus}, scratch);
    // EXPECT and not ASSERT, as an ASSERT returns without a value and cannot be used in a function
    // that returns one. After a failure the tree is still returned and the caller's comparison
    // fails too.
    EXPECT_EQ(r.status, 0) << r.out;
    return treeWithContents(scratch);
}

TEST(OutputDir, MirrorsRelativeAndAbsoluteInputTrees) {
    ts::TempDir dir;
    makeCorpus(dir / "corpus");
    ts::makeDirs(dir / "work");
    // Taken before any run, so that each case can be checked for changes to the input, which must
    // gain no outputs and lose no files.
    const auto before = treeWithContents(dir / "corpus");
    const auto expected = plainMirror(dir / "corpus", dir / "plain");
    // `cwd` and `out` are both relative to the temporary directory, while the paths in `args` are
    // relative to `cwd`. An empty `cwd` stands for the temporary directory itself.
    struct Case {
        Args args;
        std::string cwd, out;
    };
    // Each case has an output directory of its own, so no case can pass on the files of another.
    // Between them they cover both ways of giving the value, the option before and after -r, a
    // trailing slash on the input, an absolute output directory and one whose parents are missing
    // too.
    const Case cases[] = {
        // A relative input directory is in place without --output-dir.
        {{"--output-dir", "out", "-r", "../corpus"}, "work", "work/out"},
        {{"--output-dir=out2", "-r", dir / "corpus"}, "work", "work/out2"},
        {{"-r", "../corpus/", "--output-dir", "deep/er/out"}, "work", "work/deep/er/out"},
        {{"--output-dir", dir / "abs", "-r", "corpus"}, "", "abs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto r = ts::runSndlift(c.args, c.cwd.empty() ? dir.path() : dir / c.cwd);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(treeWithContents(dir / c.out), expected);
        EXPECT_EQ(treeWithContents(dir / "corpus"), before);  // nothing in place
    }
    // Verbose lines name the outputs where they are.
    const auto v = ts::runSndlift({"-v", "--output-dir", "out3", "-r", "../corpus"}, dir / "work");
    EXPECT_NE(v.out.find("converting ../corpus/a/one.sph to out3/a/one.wav ... done\n"), std::string::npos) << v.out;
}

TEST(OutputDir, InsideTheWalkedTreeIsNotWalked) {
    ts::TempDir dir;
    makeCorpus(dir / "corpus");
    // This has to run before the mirror is made: afterwards the corpus holds the mirror, and a
    // plain run would carry it into the expected tree.
    const auto expected = plainMirror(dir / "corpus", dir / "plain");
    // The working directory is the corpus itself, so the output directory lies inside the tree
    // being walked. Were it walked as well, its files would turn up again below mirror/mirror and
    // the comparison with `expected` would fail.
    const auto r = ts::runSndlift({"--output-dir", "mirror", "-r", "."}, dir / "corpus");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(treeWithContents(dir / "corpus/mirror"), expected);
    // The input "." is relative, which without the option means outputs beside the inputs, so
    // top.wav must be missing here.
    EXPECT_FALSE(ts::exists(dir / "corpus/top.wav"));
}

TEST(OutputDir, FileArgumentsTakeTheNamingRuleBelowIt) {
    ts::TempDir dir;
    makeCorpus(dir / "corpus");
    // The first argument sets the base, corpus/a, so the order of the arguments matters.
    // corpus/a/b/two.sph lies below it and keeps "b/", while corpus/top.sph lies outside and is
    // reduced to its name.
    const auto r = ts::runSndlift(
        {"--output-dir", "out", "corpus/a/one.sph", "corpus/a/notes.txt", "corpus/top.sph", "corpus/a/b/two.sph"},
        dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    // Below the first argument's directory its path (the directories on the
    // way made), elsewhere its name.
    EXPECT_EQ(ts::listTree(dir / "out"),
              (std::vector<std::string>{"b/", "b/two.wav", "notes.txt", "one.wav", "top.wav"}));
    EXPECT_EQ(ts::readFile(dir / "out/notes.txt"), "plain\n");
    EXPECT_FALSE(ts::exists(dir / "corpus/a/one.wav"));
}

TEST(OutputDir, TakesTheInputDirectorysBitsAndRefusesAFile) {
    POSIX_HOST_ONLY("POSIX permission bits");
    ts::TempDir dir;
    makeCorpus(dir / "corpus");
    // 0750 is chosen because no directory made under the umask below gets it by default, so
    // finding it on the output shows that it was taken from the input. In the expression `/` binds
    // before `+`, so the path is built first and the quotes go around all of it.
    ASSERT_EQ(std::system(("chmod 0750 '" + dir / "corpus" + "'").c_str()), 0);
    // The umask is set in the shell that starts the run, so the result does not hang on the
    // tester's own setting. A directory made with 0777 under 022 comes out as 0755, which is what
    // the parent "new" must show, while "new/out" shows the input's 0750.
    const auto r = ts::runSndlift({"--output-dir", "new/out", "-r", "corpus"}, dir.path(), "umask 022;");
    EXPECT_EQ(r.status, 0) << r.out;
    const auto mode = [&](const std::string& p) {
        return ts::runProgram({"stat", "-c", "%a", dir / p}, dir.path()).out;
    };
    EXPECT_EQ(mode("new/out"), "750\n");
    EXPECT_EQ(mode("new"), "755\n");

    ts::writeFile(dir / "file", "x");
    // The refusal is for the whole run, with status 1 and the message on standard output, unlike
    // option errors, which go to standard error.
    const auto f = ts::runSndlift({"--output-dir", "file", "-r", "corpus"}, dir.path());
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "Unable to use file as the output directory: Not a directory\n");
}

TEST(FilesFrom, NamesWithSpacesQuotesAndNewlines) {
    POSIX_HOST_ONLY("a line feed in a file name");
    ts::TempDir dir;
    // The name with the line feed must stay last: the line list leaves out the last name, and the
    // checks below take the first `converted` names as the ones listed. "-v.sph" would look like
    // an option on the command line but has to be read as a name from a list.
    const std::vector<std::string> names = {"with space.sph", "qu\"o'te.sph", "-v.sph", "new\nline.sph"};
    for (size_t i = 0; i < names.size(); ++i) ts::writeFile(dir / names[i], sphere(static_cast<int>(i)));
    std::string lines, nuls;
    for (size_t i = 0; i < names.size(); ++i) {
        // Adding '\0' as a char keeps the NUL in the string, where adding the literal "\0" would
        // add nothing. Each name thus ends with a NUL, the last one included.
        nuls += names[i] + '\0';
        if (i + 1 < names.size()) lines += names[i] + "\n\n";  // empty lines are passed over
    }
    ts::writeFile(dir / "list.txt", lines);
    ts::writeFile(dir / "list0", nuls);
    struct Case {
        Args args;
        std::string shell;
        size_t converted;
    };
    // The line list can carry 3 of the 4 names, as a line feed inside a name would split it in
    // two; ended by NULs, all 4 get through. In the last case "-" stands for standard input, which
    // the shell prefix connects to list0 before the run starts.
    const Case cases[] = {
        {{"--files-from", "list.txt", "--output-dir", "o"}, "", 3},
        {{"--null", "--files-from=list0", "--output-dir", "o"}, "", 4},
        {{"--files-from", "-", "--null", "--output-dir", "o"}, "exec < list0;", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto r = ts::runSndlift(c.args, dir.path(), c.shell);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        for (size_t i = 0; i < names.size(); ++i) {
            // Cuts "sph" and keeps the dot: "with space.sph" becomes "with space." and then "with
            // space.wav".
            const std::string out = dir / ("o/" + names[i].substr(0, names[i].size() - 3) + "wav");
            // Checked in both directions: listed names must have an output and the name that is
            // not listed must have none.
            EXPECT_EQ(ts::exists(out), i < c.converted) << names[i];
            if (i < c.converted) {
                EXPECT_EQ(ts::readFile(out).size(), 44u + 8u);
            }
        }
        // The cases share the directory "o", so it is cleared; outputs left by one case would
        // satisfy the checks of the next.
        ts::removeDeepTree(dir / "o");
    }
}

TEST(FilesFrom, ShapeAndUnreadableList) {
    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", sphere(1));
    ts::writeFile(dir / "list", "x.sph\n");
    ts::writeFile(dir / "empty", "");
    ts::makeDirs(dir / "d");
    // A list and a walk cannot be combined. The directory "d" exists, so status 1 comes from the
    // combination and not from a failed walk, which gives 255.
    EXPECT_EQ(ts::runSndlift({"--files-from", "list", "-r", "d"}, dir.path()).status, 1);
    const auto missing = ts::runSndlift({"--files-from", "nope"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "Unable to read file list nope: No such file or directory\n");
    // An empty list is a valid request for no work: status 0 and no output, not the usage text
    // that a command without inputs might suggest.
    const auto none = ts::runSndlift({"--files-from", "empty"}, dir.path());
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out + none.err, "");
    // Listed inputs follow the file arguments.
    const auto both = ts::runSndlift({"-v", "-f", "raw", "--files-from", "list", "x.sph"}, dir.path());
    EXPECT_EQ(both.out, "converting x.sph to x.raw ... done\n"
                        "converting x.sph to x.raw ...Refusing to write x.raw from x.sph: this run has already "
                        "written it\n ... failed\n");
}

TEST(SkipExisting, ARerunConvertsOnlyWhatIsLeft) {
    ts::TempDir dir;
    makeCorpus(dir / "corpus");
    const auto expected = plainMirror(dir / "corpus", dir / "plain");
    ASSERT_EQ(ts::runSndlift({"--output-dir", "out", "-r", "corpus"}, dir.path()).status, 0);
    // As an interrupted run leaves it: some outputs there, some not. A
    // marked output shows that one which is there is not written again.
    std::remove((dir / "out/a/one.wav").c_str());
    std::remove((dir / "out/a/notes.txt").c_str());
    ts::writeFile(dir / "out/top.wav", "marked");
    // Two outputs are missing and two are there, so the run must do one conversion, one copy and
    // two skips. The lines are sorted before comparing because the order of the walk is up to the
    // host.
    const auto r = ts::runSndlift({"-v", "--skip-existing", "--output-dir", "out", "-r", "corpus"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sortedLines(r.out), (std::vector<std::string>{
                                      "converting corpus/a/one.sph to out/a/one.wav ... done",
                                      "copying corpus/a/notes.txt to out/a/notes.txt ... done",
                                      "skipping corpus/a/b/two.sph: out/a/b/two.wav exists",
                                      "skipping corpus/top.sph: out/top.wav exists",
                                  }));
    EXPECT_EQ(ts::readFile(dir / "out/top.wav"), "marked");
    // The marked file has done its work; the real bytes are put back, as the comparison of the
    // whole tree would otherwise fail on top.wav alone.
    ts::writeFile(dir / "out/top.wav", ts::readFile(dir / "plain/top.wav"));
    EXPECT_EQ(treeWithContents(dir / "out"), expected);
}

TEST(SkipExisting, InPlaceAnInputAlreadyConvertedIsPassedOver) {
    ts::TempDir dir;
    ts::makeDirs(dir / "dr1");
    // As TIMIT names them: SPHERE files named like WAV files.
    ts::writeFile(dir / "dr1/SA1.WAV", sphere(1));
    ts::writeFile(dir / "dr1/x.sph", sphere(2));
    ASSERT_EQ(ts::runSndlift({"-r", "dr1"}, dir.path()).status, 0);
    const auto converted = treeWithContents(dir / "dr1");
    // SA1.WAV is both the input's name and the name its output needs. After the first run the tree
    // therefore holds SA1.sph beside SA1.WAV, and the second run must see these as an input with
    // its output and not start over.
    ASSERT_EQ(ts::listTree(dir / "dr1"), (std::vector<std::string>{"SA1.WAV", "SA1.sph", "x.sph", "x.wav"}));
    const auto r = ts::runSndlift({"-v", "--skip-existing", "-r", "dr1"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(treeWithContents(dir / "dr1"), converted);
    // Where names compare without regard to case, the output's own name is there.
    const std::string wav = ts::windowsTarget() ? "dr1/SA1.wav" : "dr1/SA1.WAV";
    // Only the presence of each line is checked, not the full output, so neither the order of the
    // walk nor lines for other files matter.
    EXPECT_NE(r.out.find("skipping dr1/SA1.sph: " + wav + " exists\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("skipping dr1/x.sph: dr1/x.wav exists\n"), std::string::npos) << r.out;
    // The same file arguments, one by one.
    const auto f = ts::runSndlift({"--skip-existing", "dr1/SA1.sph", "dr1/x.sph"}, dir.path());
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(treeWithContents(dir / "dr1"), converted);
}

TEST(SkipExisting, WhatIsNoCompleteOutputIsNotPassedOver) {
    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", sphere(1));
    ts::writeFile(dir / "x.wav", sphere(2));  // a SPHERE file: refused, as without the option
    // A SPHERE file under the output's name may be someone's input, so its being there does not
    // count as work done. The refusal comes before the skip.
    const auto r = ts::runSndlift({"--skip-existing", "x.sph"}, dir.path());
    EXPECT_EQ(r.out, "Refusing to write x.wav from x.sph: it is a SPHERE file\n");
    // An output this run wrote is no earlier run's: the second input is refused.
    ts::makeDirs(dir / "o");
    // "o" starts empty, so the first x.sph is converted. For the second, o/x.wav exists, but it is
    // this run's own work: a skip would hide that two inputs claim one output.
    const auto twice = ts::runSndlift({"--skip-existing", "--output-dir", "o", "x.sph", "x.sph"}, dir.path());
    EXPECT_EQ(twice.out, "Refusing to write o/x.wav from x.sph: this run has already written it\n");
}

TEST(StrictAndSummary, StatusAndCounts) {
    ts::TempDir dir;
    ts::writeFile(dir / "good.sph", sphere(1));
    ts::writeFile(dir / "plain.txt", "plain\n");
    ts::writeFile(dir / "ab", sphere(2));  // no output name can be made from it
    ts::writeFile(dir / "bad.sph", "NIST_1A\n   1024\nbroken");
    ts::writeFile(dir / "done.sph", sphere(3));
    ts::writeFile(dir / "held.sph", sphere(4));  // its output name holds a SPHERE file
    // `plain` and `strict` are the exit statuses without and with --strict for the same files;
    // `counts` is the middle of the summary line.
    struct Case {
        Args files;
        int plain, strict;
        std::string counts;
    };
    // A refused or a failed file turns the status to 3 under --strict, while skipped and copied
    // files leave it at 0. Without the option all of these runs end with 0.
    const Case cases[] = {
        {{"good.sph", "plain.txt"}, 0, 0, "1 converted, 1 copied, 0 skipped, 0 refused, 0 failed"},
        {{"good.sph", "ab"}, 0, 3, "1 converted, 0 copied, 0 skipped, 1 refused, 0 failed"},
        {{"bad.sph", "done.sph"}, 0, 3, "0 converted, 0 copied, 1 skipped, 0 refused, 1 failed"},
        {{"done.sph"}, 0, 0, "0 converted, 0 copied, 1 skipped, 0 refused, 0 failed"},
        {{"held.sph", "good.sph"}, 0, 3, "1 converted, 0 copied, 0 skipped, 1 refused, 0 failed"},
    };
    // Puts "o" back to a known state. done.wav is not a SPHERE file, so done.sph is skipped;
    // held.wav is one, so held.sph is refused.
    const auto resetOutputs = [&] {
        ts::removeDeepTree(dir / "o");
        ts::makeDirs(dir / "o");
        ts::writeFile(dir / "o/done.wav", "x");
        ts::writeFile(dir / "o/held.wav", sphere(5));
    };
    resetOutputs();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.files));
        Args base = {"--output-dir", "o", "--skip-existing"};
        base.insert(base.end(), c.files.begin(), c.files.end());
        const auto plain = ts::runSndlift(base, dir.path());
        EXPECT_EQ(plain.status, c.plain);
        EXPECT_EQ(plain.err, "");
        // The second run must start from the same outputs as the first. Otherwise good.sph would
        // find its own WAV from the plain run and be counted as skipped.
        resetOutputs();
        // The added options go in front, since a word after the first file argument would be taken
        // as a file name.
        Args strict = {"--strict", "--summary"};
        strict.insert(strict.end(), base.begin(), base.end());
        const auto s = ts::runSndlift(strict, dir.path());
        EXPECT_EQ(s.status, c.strict);
        EXPECT_EQ(s.out, plain.out);  // standard output as without them
        // The counts hold only letters, digits, spaces and commas, so they can go into the pattern
        // unescaped. regex_match must cover all of standard error, so any further line fails; the
        // one group catches the byte count.
        const std::regex line("sndlift: " + c.counts + "; ([0-9]+) bytes written in [0-9]+\\.[0-9]{2} s\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(s.err, m, line)) << s.err;
        // The bytes are those of the outputs made.
        long long made = 0;
        // Only these two names can be made by the cases; done.wav and held.wav are there
        // beforehand and must not be counted. The first case gives 52 + 6 = 58 bytes, the one with
        // done.sph alone 0.
        for (const char* out : {"o/good.wav", "o/plain.txt"})
            if (ts::exists(dir / out)) made += static_cast<long long>(ts::readFile(dir / out).size());
        EXPECT_EQ(std::stoll(m[1]), made);
        resetOutputs();
    }
    // A status the run already has is kept; a failed walk stays 255.
    const auto walk = ts::runSndlift({"--strict", "-r", "missing"}, dir.path());
    EXPECT_EQ(walk.status, 255);
}

using ts::reportRows;

// Runs sndlift in `dir` with `args`, which write the report `report`, and
// gives its rows; `status` receives the exit status.
std::vector<std::vector<std::string>> runWithReport(const Args& args, const std::string& dir,
                                                    const std::string& report, int& status) {
    // The report is read only after the run has ended. `report` is a path relative to `dir`,
    // because that is the run's working directory.
    status = ts::runSndlift(args, dir).status;
    return reportRows(ts::readFile(dir + "/" + report));
}

TEST(Report, OneLinePerInputWithWhatBecameOfIt) {
    ts::TempDir dir;
    ts::makeDirs(dir / "in");
    ts::writeFile(dir / "in/good.sph", sphere(1));
    ts::writeFile(dir / "in/plain.txt", "plain\n");
    ts::writeFile(dir / "in/ab", sphere(2));
    ts::writeFile(dir / "in/bad.sph", "NIST_1A\n   1024\nbroken");
    ts::writeFile(dir / "in/done.sph", sphere(3));
    ts::makeDirs(dir / "o");
    ts::writeFile(dir / "o/done.wav", "x");
    const Args files = {"in/good.sph", "in/plain.txt", "in/ab", "in/bad.sph", "in/done.sph"};
    // --skip-existing together with the prepared o/done.wav gives the skipped row, so that one run
    // yields five inputs with four actions besides the header.
    Args args = {"--report", "r.tsv", "--output-dir=o", "--skip-existing"};
    args.insert(args.end(), files.begin(), files.end());
    const auto r = ts::runSndlift(args, dir.path());
    EXPECT_EQ(r.status, 0);
    const auto rows = reportRows(ts::readFile(dir / "r.tsv"));
    // The seconds differ from run to run and are left empty here. The bytes are those written by
    // this run: 52 for the WAV, 6 for the copied text, 0 for the skipped file although its output
    // exists. The refused file still has its coding and rate, while the broken header of bad.sph
    // leaves only dashes.
    const std::vector<std::vector<std::string>> expected = {
        {"input", "output", "action", "coding", "channels", "rate", "frames", "bytes", "seconds", "message"},
        {"in/good.sph", "o/good.wav", "converted", "pcm", "1", "8000", "4", "52", "", "-"},
        {"in/plain.txt", "o/plain.txt", "copied", "-", "-", "-", "-", "6", "", "-"},
        {"in/ab", "-", "refused", "pcm", "1", "8000", "4", "0", "",
         "Unable to derive an output name from in/ab: name shorter than 3 characters"},
        {"in/bad.sph", "-", "failed", "-", "-", "-", "-", "0", "", "Failed to read 1024 byte sphere header in in/bad.sph"},
        {"in/done.sph", "o/done.wav", "skipped", "pcm", "1", "8000", "4", "0", "", "-"},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 10u) << i;
        std::vector<std::string> got = rows[i];
        // Row 0 is the header, whose "seconds" must stay. In the others the time is first checked
        // for three decimals and then blanked to match `expected`.
        if (i > 0) {
            EXPECT_TRUE(std::regex_match(got[8], std::regex("[0-9]+\\.[0-9]{3}"))) << got[8];
            got[8] = "";
        }
        EXPECT_EQ(got, expected[i]);
    }
    // The messages are the lines printed for the files.
    EXPECT_EQ(r.out, rows[3][9] + "\n" + rows[4][9] + "\n");

    // In place, a file that is not SPHERE is named as such; verbose action
    // lines ("converting p/x.sph to p/x.wav ... done") are no messages.
    ts::makeDirs(dir / "p");
    ts::writeFile(dir / "p/plain.txt", "p");
    ts::writeFile(dir / "p/x.sph", sphere(4));
    int status = -1;
    // `status` starts at -1, so a 0 afterwards can only have come from the run.
    const auto inPlace =
        runWithReport({"-v", "--report", "p.tsv", "p/plain.txt", "p/x.sph"}, dir.path(), "p.tsv", status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(inPlace.size(), 3u);
    EXPECT_EQ(inPlace[1][2], "not-sphere");
    EXPECT_EQ(inPlace[2][1], "p/x.wav");
    EXPECT_EQ(inPlace[2][9], "-");
}

TEST(Report, NamesAreEscapedAsSndliftCatEscapesThem) {
    POSIX_HOST_ONLY("tabs and line feeds in file names");
    ts::TempDir dir;
    const std::string name = "t\tb\\n\nl.sph";
    ts::writeFile(dir / name, sphere(1));
    ts::makeDirs(dir / "o");
    // The refusal is provoked to get a message with both names in it, so the escaping is checked
    // in the message column as well as in the name columns.
    ts::writeFile(dir / "o/t\tb\\n\nl.wav", sphere(2));  // a SPHERE file: refused, a message naming it
    int status = -1;
    const auto rows = runWithReport({"--report", "r.tsv", "--output-dir", "o", name}, dir.path(), "r.tsv", status);
    EXPECT_EQ(status, 0);
    // A raw line feed in the name would split the row and a raw tab would add a column, so these
    // two sizes already show that the names were escaped.
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[1].size(), 10u);
    const auto info = ts::runProgram({ts::catBinPath(), "--info", name}, dir.path());
    const auto infoRows = reportRows(info.out);
    ASSERT_EQ(infoRows.size(), 2u);
    EXPECT_EQ(rows[1][0], infoRows[1][0]);
    // The backslash is doubled, which keeps the two apart: a backslash and an "n" in the name
    // become \\n, a real line feed becomes \n.
    EXPECT_EQ(rows[1][0], "t\\tb\\\\n\\nl.sph");
    EXPECT_EQ(rows[1][2], "refused");
    EXPECT_EQ(rows[1][9], "Refusing to write o/t\\tb\\\\n\\nl.wav from t\\tb\\\\n\\nl.sph: it is a SPHERE file");
}

TEST(Report, AKilledRunKeepsTheLinesOfTheFilesItFinished) {
    POSIX_HOST_ONLY("a FIFO that holds the run and SIGKILL");
    ts::TempDir dir;
    ts::writeFile(dir / "a.sph", sphere(1));
    ts::writeFile(dir / "b.txt", "b");
    // The run waits at the FIFO, which no one writes, until it is killed.
    const std::string script =
        "mkfifo fifo && { '" + ts::binPath() + "' --report r.tsv --output-dir o a.sph b.txt fifo & pid=$!; "
        "i=0; while [ \"$(wc -l < r.tsv 2>/dev/null)\" != 3 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; "
        "kill -9 $pid; wait $pid; echo $?; }";
    // The shell waits until the report has 3 lines, the header and two files, but for at most 300
    // rounds of 0.1 s, so a stuck run cannot hang the test. The printed 137 is 128 + 9, the status
    // of a process ended by SIGKILL; a run that had ended by itself would give another number.
    const auto r = ts::runProgram({"/bin/sh", "-c", script}, dir.path());
    EXPECT_EQ(r.out, "137\n");
    const auto rows = reportRows(ts::readFile(dir / "r.tsv"));
    // SIGKILL leaves a process no chance to flush anything, so these lines must have reached the
    // file while the run was still going. The FIFO, never finished, has no row.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][0] + " " + rows[1][2], "a.sph converted");
    EXPECT_EQ(rows[2][0] + " " + rows[2][2], "b.txt copied");

    // The rerun, the FIFO now a file, takes only what the killed run left.
    std::remove((dir / "fifo").c_str());
    ts::writeFile(dir / "fifo", "late\n");
    const std::string before = ts::readFile(dir / "o/a.wav");
    const auto again = ts::runSndlift({"-v", "--skip-existing", "--output-dir", "o", "a.sph", "b.txt", "fifo"}, dir.path());
    EXPECT_EQ(again.out, "skipping a.sph: o/a.wav exists\n"
                         "skipping b.txt: o/b.txt exists\n"
                         "copying fifo to o/fifo ... done\n");
    // The full listing also shows that the killed run left no partial file behind in "o".
    EXPECT_EQ(ts::listTree(dir / "o"), (std::vector<std::string>{"a.wav", "b.txt", "fifo"}));
    EXPECT_EQ(ts::readFile(dir / "o/a.wav"), before);
}

TEST(Report, UnwritableReportEndsTheRunBeforeAnyFile) {
    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", sphere(1));
    // The directory "missing" is not made for the report, unlike the parents of --output-dir.
    // x.sph would convert, so the absence of x.wav shows that the report is opened before the
    // first input is handled.
    const auto r = ts::runSndlift({"--report", "missing/r.tsv", "x.sph"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Unable to create report missing/r.tsv: No such file or directory\n");
    EXPECT_FALSE(ts::exists(dir / "x.wav"));
}

}  // namespace

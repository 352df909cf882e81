// sndlift-cat's failures: every usage error and every failing file gives one
// line on standard error naming it and the right exit status; -o never
// leaves a partial file under its name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cat_support.h"
#include "test_support.h"

namespace {

using cat::catCmd;
using cat::quote;

// Returns the whole content of a fixture, given its path below the fixtures directory. populate
// copies fixtures under short names with it, and a later check compares such a copy with its
// source.
std::string fixture(const std::string& name) { return ts::readFile(ts::fixturesDir() + "/" + name); }

// A directory holding one file of every kind the cases below need.
void populate(const ts::TempDir& dir) {
    // Tests run with the temporary directory as working directory, so the short names given here
    // are the ones the expected messages quote. A renamed file needs its messages and the
    // directory listings changed too.
    ts::writeFile(dir / "in.sph", fixture("real/lhotse-speech__lhotse/stereo.sph"));
    ts::writeFile(dir / "noend.sph", fixture("synthetic/s16-v2-noend.sph"));
    ts::writeFile(dir / "nis.sph", fixture("made/headers/test.nis"));
    // Plain text, 3000 bytes long. The size also matters later: when a raw conversion replaces
    // this file through a link, it must become 32000 bytes.
    ts::writeFile(dir / "notes.txt", std::string(3000, 'n'));
    // The header gives channels and rate but neither a sample count nor a sample width, so it is
    // recognised as SPHERE and still cannot be used.
    ts::writeFile(dir / "bad.sph", ts::sphereFile({"channel_count -i 1", "sample_rate -i 8000"}, std::string(100, '\0')));
    // Header and data agree here: 9 channels of 10 samples at 2 bytes make the 180 bytes written.
    // The channel count is therefore the only thing left for FLAC to refuse.
    ts::writeFile(dir / "nine.sph", ts::sphereFile({"channel_count -i 9", "sample_count -i 10", "sample_rate -i 8000",
                                                    "sample_n_bytes -i 2", "sample_byte_format -s2 01", "sample_coding -s3 pcm"},
                                                   std::string(180, '\1')));
    // A directory where a file is expected, used both as FILE and as OUTPUT.
    ts::makeDirs(dir / "sub");
}

TEST(CatErrors, EachFailureIsOneLineWithItsStatus) {
    // Ends every line that comes with status 2. Lines with status 1 concern a file or a device and
    // go without it.
    const std::string usage = " (sndlift-cat --help lists the options)\n";
    // err is the complete standard error, compared exactly, so a second line or a missing newline
    // fails the case.
    struct Case {
        std::string args;  // words for the shell, after the program
        int status;
        std::string err;
    };
    // Status 2 stands for a wrong command line, 1 for a file or output that fails, 0 for a
    // conversion that went through, with or without a warning. In the row for -s 1.5: the doubled
    // colon is right: the first belongs to the argument, the second to the message.
    const Case cases[] = {
        {"", 2, "sndlift-cat: no FILE given (- reads standard input)" + usage},
        {"-z in.sph", 2, "sndlift-cat: unknown option -z" + usage},
        {"--frobnicate in.sph", 2, "sndlift-cat: unknown option --frobnicate" + usage},
        {"in.sph in.sph", 2, "sndlift-cat: only one FILE may be converted at a time" + usage},
        {"-f mp3 in.sph", 2, "sndlift-cat: -f takes wav, raw or flac, not 'mp3'" + usage},
        {"-c 0 in.sph", 2, "sndlift-cat: -c takes a channel number from 1, not '0'" + usage},
        {"-t 2:1 in.sph", 2, "sndlift-cat: -t 2:1: the range ends before it starts" + usage},
        {"-s 1.5: in.sph", 2, "sndlift-cat: -s 1.5:: a range bound in frames is a whole number such as 8000" + usage},
        {"-p -u in.sph", 2, "sndlift-cat: -p and -u exclude each other" + usage},
        {"-f flac -u in.sph", 2, "sndlift-cat: -u cannot be combined with -f flac: FLAC holds linear samples only" + usage},
        {"-l 3 in.sph", 2, "sndlift-cat: -l goes with -f flac" + usage},
        {"--md5 in.sph", 2, "sndlift-cat: --md5 goes with --info" + usage},
        {"-o", 2, "sndlift-cat: option -o needs an argument" + usage},
        {"missing.sph", 1, "sndlift-cat: cannot open missing.sph: No such file or directory\n"},
        {"sub", 1, "sndlift-cat: cannot open sub: Is a directory\n"},
        {"notes.txt", 1, "sndlift-cat: notes.txt is not a NIST SPHERE file\n"},
        {"bad.sph", 1, "sndlift-cat: Incomplete/unusable sphere header in bad.sph\n"},
        {"- < notes.txt", 1, "sndlift-cat: standard input is not a NIST SPHERE file\n"},
        {"-c 3 in.sph", 1, "sndlift-cat: in.sph has 2 channels: there is no channel 3\n"},
        {"noend.sph", 1, "sndlift-cat: noend.sph: premature EOF on compressed stream\n"},
        {"- < noend.sph", 1, "sndlift-cat: standard input: premature EOF on compressed stream\n"},
        {"-f flac noend.sph", 1, "sndlift-cat: noend.sph: premature EOF on compressed stream\n"},
        {"-f flac nine.sph", 1, "sndlift-cat: nine.sph: FLAC holds 1 to 8 channels, not 9\n"},
        {"-o none/x.wav in.sph", 1, "sndlift-cat: cannot create none/x.wav: No such file or directory\n"},
        {"-o sub in.sph", 1, "sndlift-cat: cannot create sub: Is a directory\n"},
        {"in.sph > /dev/full", 1, "sndlift-cat: cannot write standard output: No space left on device\n"},
        {"-f flac in.sph > /dev/full", 1, "sndlift-cat: cannot write standard output: No space left on device\n"},
        {"nis.sph", 0, "sndlift-cat: Warning: file size (51971) contradicts header in nis.sph\n"},
        {"-q nis.sph", 0, ""},
    };
    // All cases share this directory, so no row may alter an input that a later row reads.
    ts::TempDir dir;
    populate(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // A row with its own redirection must not get a second one: the shell applies them in
        // order and the last wins, so /dev/full would never be written to.
        const bool toFile = c.args.find('>') != std::string::npos;
        const auto r = cat::sh(catCmd() + " " + c.args + (toFile ? "" : " > out.bin"), dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // The shell empties out.bin before the program starts, and no usage row redirects
        // elsewhere, so an empty file proves that this very run wrote nothing.
        if (c.status == 2) {
            EXPECT_EQ(ts::readFile(dir / "out.bin"), "");
        }
    }
    // Nothing was left behind: no temporary file, no output.
    auto left = ts::listTree(dir.path());
    // out.bin comes from the shell's redirection, not from the program. sub/ is still a directory
    // after -o sub, and -o none/x.wav has not created none.
    EXPECT_EQ(left, (std::vector<std::string>{"bad.sph", "in.sph", "nine.sph", "nis.sph", "noend.sph", "notes.txt",
                                              "out.bin", "sub/"}));
}

TEST(CatErrors, HelpAndVersionGoToStandardOutput) {
    ts::TempDir dir;
    // The directory is empty, so in the last entry x.sph does not exist: --help has to win before
    // any file is opened.
    for (const std::string words : {"-h", "--help", "-p --help x.sph"}) {
        const auto r = cat::sh(catCmd() + " " + words, dir.path());
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // rest of the help text is free to change.
        EXPECT_EQ(r.out.rfind("Usage: sndlift-cat [-f wav|raw|flac]", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    const auto r = cat::sh(catCmd() + " --version", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "sndlift-cat 1.0.0\n");
}

// cat::sh gives the program no terminal, so a small Python script opens a pseudo-terminal and
// hands its slave end over as standard output. The script passes the program's standard error and
// exit status on as its own, which lets the checks read them as usual.
TEST(CatErrors, BinaryOutputToATerminalIsRefused) {
    REQUIRE_TOOL("python3");
    ts::TempDir dir;
    populate(dir);
    // Standard output on a pseudo-terminal: refused before anything is read.
    const auto r = cat::sh("/usr/bin/python3 -c 'import os, pty, subprocess, sys\n"
                           "master, slave = pty.openpty()\n"
                           "p = subprocess.run(sys.argv[1:], stdout=slave, stderr=subprocess.PIPE)\n"
                           "sys.stderr.write(p.stderr.decode())\n"
                           "sys.exit(p.returncode)' " +
                               catCmd() + " in.sph",
                           dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "sndlift-cat: standard output is a terminal: give -o OUTPUT or send the output into a pipe or a file "
              "(sndlift-cat --help lists the options)\n");
    // --info writes text, which a terminal may show.
    const auto info = cat::sh("/usr/bin/python3 -c 'import pty, subprocess, sys\n"
                              "master, slave = pty.openpty()\n"
                              "sys.exit(subprocess.run(sys.argv[1:], stdout=slave).returncode)' " +
                                  catCmd() + " --info in.sph",
                              dir.path());
    // Only the status is checked, because the table goes to the pseudo-terminal and does not reach
    // info.out.
    EXPECT_EQ(info.status, 0);
}

TEST(CatErrors, OutputAppearsOnlyWhenComplete) {
    ts::TempDir dir;
    populate(dir);
    // Known content that no conversion could produce, so any write to the file shows.
    ts::writeFile(dir / "keep.wav", "the earlier file");
    // A conversion that fails leaves the earlier file as it was, in every format.
    for (const std::string format : {"wav", "raw", "flac"}) {
        // noend.sph has a usable header and breaks down in its compressed data, so the failure
        // comes after the conversion has begun.
        const auto r = cat::sh(catCmd() + " -f " + format + " -o keep.wav noend.sph", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(ts::readFile(dir / "keep.wav"), "the earlier file");
    }
    // One that succeeds replaces it; through a link at OUTPUT, the file the
    // link names is the one replaced, and the link stays.
    auto r = cat::sh(catCmd() + " -o keep.wav in.sph && ln -s notes.txt link.wav && " + catCmd() +
                         " -f raw -o link.wav in.sph && test -L link.wav",
                     dir.path());
    // The commands are joined by &&, so status 0 means that both conversions worked and link.wav
    // is still a symbolic link.
    ASSERT_EQ(r.status, 0) << r.err;
    // A 44-byte WAV header and 32000 bytes of samples. The raw output below holds the same samples
    // without the header.
    EXPECT_EQ(ts::readFile(dir / "keep.wav").size(), 44u + 32000u);
    EXPECT_EQ(ts::readFile(dir / "notes.txt").size(), 32000u);
    // The input of both conversions must come out unchanged.
    EXPECT_EQ(ts::readFile(dir / "in.sph"), fixture("real/lhotse-speech__lhotse/stereo.sph"));
    // Ended by a signal while its input is still coming (the samples that
    // came written already): no output, no temporary file, the status of
    // the signal.
    r = cat::sh("(cat in.sph; sleep 2) | " + catCmd() + " -f raw -o slow.raw - & pid=$!; sleep 0.5; "
                "kill -TERM $pid && echo killed; wait $pid; echo $?",
                dir.path());
    // In a background pipeline $! is the process of the last command, here sndlift-cat, so the
    // signal reaches it and not the feeding subshell. The kill comes after 0.5 seconds, while the
    // sleep of 2 keeps the pipe open. 143 is 128 + 15, the shell's status for a process ended by
    // SIGTERM.
    EXPECT_EQ(r.out, "killed\n143\n");
    const auto left = ts::listTree(dir.path());
    // slow.raw is absent, and so is any file under a temporary name; link.wav is the link made
    // above.
    EXPECT_EQ(left, (std::vector<std::string>{"bad.sph", "in.sph", "keep.wav", "link.wav", "nine.sph", "nis.sph",
                                              "noend.sph", "notes.txt", "sub/"}));
}

}  // namespace

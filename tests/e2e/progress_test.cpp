// --progress: its line on standard error only, on a terminal (a
// pseudo-terminal made by Python's pty module here) or with =always,
// erased at the end and before every line of standard output; standard
// output as without it; the summary line follows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Args = std::vector<std::string>;

// Runs the command in argv[2:] with standard error on a pseudo-terminal and
// standard output into the file "stdout" (argv[1] "split") or on the same
// terminal ("both"); prints what the terminal got.
const char kUnderTerminal[] = R"(
import os, pty, subprocess, sys
master, slave = pty.openpty()
with open("stdout", "wb") as out:
    child = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL,
                             stdout=out if sys.argv[1] == "split" else slave, stderr=slave)
os.close(slave)
seen = b""
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
child.wait()
sys.stdout.buffer.write(seen)
sys.exit(child.returncode)
)";

const std::vector<std::string> kMono = {"channel_count -i 1", "sample_count -i 4", "sample_rate -i 8000",
                                        "sample_n_bytes -i 2", "sample_byte_format -s2 10", "sample_coding -s3 pcm"};

void makeFiles(const std::string& dir) {
    ts::makeDirs(dir + "/in");
    for (int i = 0; i < 5; ++i)
        ts::writeFile(dir + "/in/f" + std::to_string(i) + ".sph", ts::sphereFile(kMono, ts::be16({i, 1, 2, 3})));
    ts::writeFile(dir + "/in/ab", ts::sphereFile(kMono, ts::be16({1, 1, 2, 3})));  // refused: a line on stdout
}

// What the terminal shows at the end: every "\r" returns to the start of
// the line, and the text after it overwrites what was there.
std::string finalScreen(const std::string& seen) {
    std::string screen, line;
    size_t column = 0;
    for (const char c : seen) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            screen += line + "\n";
            line.clear();
            column = 0;
        } else {
            if (column < line.size()) line[column] = c;
            else line += c;
            ++column;
        }
    }
    return screen + line;
}

TEST(Progress, OnATerminalOnlyErasedAndStandardOutputUntouched) {
    POSIX_HOST_ONLY("a pseudo-terminal");
    REQUIRE_TOOL("python3");
    ts::TempDir dir;
    makeFiles(dir.path());
    const Args run = {"-v", "--output-dir", "o", "-r", "in"};
    const auto plain = ts::runSndlift(run, dir.path());
    ASSERT_EQ(plain.status, 0);
    ts::removeDeepTree(dir / "o");

    // Without -v nothing goes to standard output: the line stays until the
    // end, where it is erased.
    Args underTerminal = {"python3", "-c", kUnderTerminal, "split", ts::binPath(), "--progress", "--output-dir", "t"};
    for (int i = 0; i < 5; ++i) underTerminal.push_back("in/f" + std::to_string(i) + ".sph");
    const auto t = ts::runProgram(underTerminal, dir.path());
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(ts::readFile(dir / "stdout"), "");
    // The line was drawn, counting files, and is gone from the screen: what
    // stays is the summary line that --progress implies.
    EXPECT_NE(t.out.find(" of 5 files, "), std::string::npos) << t.out;
    EXPECT_NE(t.out.find(" MB/s"), std::string::npos) << t.out;
    const std::string screen = finalScreen(t.out);
    EXPECT_EQ(screen.rfind("sndlift: 5 converted, 0 copied, 0 skipped, 0 refused, 0 failed; 260 bytes written in ", 0),
              0u)
        << screen;
    EXPECT_EQ(screen.find("files,"), std::string::npos) << screen;
    const std::string summary = "sndlift: 5 converted, 0 copied, 0 skipped, 1 refused, 0 failed; 260 bytes written in ";

    ts::removeDeepTree(dir / "o");
    // Both on one terminal: every line of standard output starts on a line
    // the progress line has left.
    Args both = {"python3", "-c", kUnderTerminal, "both", ts::binPath(), "--progress"};
    both.insert(both.end(), run.begin(), run.end());
    const auto b = ts::runProgram(both, dir.path());
    EXPECT_EQ(b.status, 0);
    const std::string shared = finalScreen(b.out);
    EXPECT_EQ(shared.find("files,"), std::string::npos) << shared;
    for (int i = 0; i < 5; ++i) {
        const std::string f = std::to_string(i);
        EXPECT_NE(("\n" + shared).find("\nconverting in/f" + f + ".sph to o/f" + f + ".wav ... done\n"),
                  std::string::npos)
            << shared;
    }
    EXPECT_NE(shared.find(summary), std::string::npos) << shared;

    // Not on a terminal: no line but the summary; with =always, the line too.
    Args piped = {"--progress"};
    piped.insert(piped.end(), run.begin(), run.end());
    const auto p = ts::runSndlift(piped, dir.path());
    EXPECT_EQ(p.out, plain.out);
    EXPECT_EQ(p.err.rfind(summary, 0), 0u) << p.err;
    EXPECT_EQ(p.err.find("files,"), std::string::npos);
    ts::removeDeepTree(dir / "o");
    piped[0] = "--progress=always";
    const auto a = ts::runSndlift(piped, dir.path());
    EXPECT_EQ(a.out, plain.out);
    EXPECT_NE(a.err.find("\r1 of "), std::string::npos) << a.err;
    EXPECT_EQ(finalScreen(a.err).find("files,"), std::string::npos) << a.err;

    const auto bad = ts::runSndlift({"--progress=never", "-r", "in"}, dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "sndlift: option --progress takes no value but 'always' (see --help)\n");
}

}  // namespace

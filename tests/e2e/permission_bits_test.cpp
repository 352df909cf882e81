// Permission bits are never widened: a new output or mirror directory has
// its input's bits less the umask (a conversion without execute bits), a
// replaced output has the bits it and its input have in common, and a
// read-only file stays read-only on every host.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cat_support.h"
#include "test_support.h"

namespace {

using cat::catCmd;
using cat::quote;

unsigned bitsOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 01000;
}

std::string sample() { return ts::readFile(ts::samplesDir() + "/speech16_01.sph"); }

// The tree of the issue, and one of every other kind of input: a private
// directory with a private key and recording, a read-only directory with
// read-only files, an executable script and an executable recording.
void makeTree(const std::string& src) {
    ts::makeDirs(src + "/s");
    ts::makeDirs(src + "/ro");
    ts::writeFile(src + "/s/key", "k\n");
    ts::writeFile(src + "/s/p.sph", sample());
    ts::writeFile(src + "/ro/r.sph", sample());
    ts::writeFile(src + "/ro/t.txt", "t\n");
    ts::writeFile(src + "/run.sh", "#!/bin/sh\n");
    ts::writeFile(src + "/e.sph", sample());
    ts::writeFile(src + "/open.txt", "o\n");
    const std::map<std::string, unsigned> bits = {
        {"s/key", 0600}, {"s/p.sph", 0600}, {"s", 0700},     {"ro/r.sph", 0444}, {"ro/t.txt", 0444},
        {"ro", 0555},    {"run.sh", 0755},  {"e.sph", 0755}, {"open.txt", 0666},
    };
    for (const auto& [name, mode] : bits) ASSERT_EQ(chmod((src + "/" + name).c_str(), mode), 0) << name;
}

TEST(PermissionBits, MirroredTreeKeepsItsInputsBits) {
    POSIX_HOST_ONLY("POSIX permission bits");
    struct Expect {
        std::string name;
        unsigned under022;
        unsigned under077;
    };
    const Expect expected[] = {
        {"s", 0700, 0700},       {"s/key", 0600, 0600},    {"s/p.wav", 0600, 0600}, {"ro", 0555, 0500},
        {"ro/r.wav", 0444, 0400}, {"ro/t.txt", 0444, 0400}, {"run.sh", 0755, 0700},  {"e.wav", 0644, 0600},
        {"open.txt", 0644, 0600},
    };
    for (const std::string umask : {"022", "077"}) {
        SCOPED_TRACE("umask " + umask);
        ts::TempDir dir;
        makeTree(dir / "src");
        ts::makeDirs(dir / "o");
        // The run twice: the second replaces every output it made.
        for (int run = 0; run < 2; ++run) {
            const auto r = ts::runSndlift({"-r", dir / "src"}, dir / "o", "umask " + umask + ";");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            for (const auto& e : expected)
                EXPECT_EQ(bitsOf(dir / ("o/" + e.name)), umask == "022" ? e.under022 : e.under077)
                    << e.name << " after run " << run + 1;
        }
    }
}

TEST(PermissionBits, FileArgumentsAndReplacedOutputs) {
    POSIX_HOST_ONLY("POSIX permission bits");
    ts::TempDir dir;
    makeTree(dir / "src");
    ts::makeDirs(dir / "o");
    // Copied and converted as file arguments, into another directory.
    auto r = ts::runSndlift({dir / "src/s/key", dir / "src/s/p.sph"}, dir / "o", "umask 022;");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bitsOf(dir / "o/key"), 0600u);
    EXPECT_EQ(bitsOf(dir / "o/p.wav"), 0600u);
    // In place, over an earlier output more open than its input: narrowed.
    ts::writeFile(dir / "src/s/p.wav", "earlier");
    ASSERT_EQ(chmod((dir / "src/s/p.wav").c_str(), 0644), 0);
    r = ts::runSndlift({"p.sph"}, dir / "src/s", "umask 022;");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ts::readFile(dir / "src/s/p.wav").substr(0, 4), "RIFF");
    EXPECT_EQ(bitsOf(dir / "src/s/p.wav"), 0600u);

    // sndlift-cat -o: a new output has its input's bits; a replaced one keeps
    // its own unless its input's are narrower; an input without bits of its
    // own (a pipe) gives what the umask leaves.
    struct Case {
        std::string line;   // for the shell
        std::string output;
        unsigned bits;
    };
    const Case cases[] = {
        {"echo old > a.wav && chmod 600 a.wav && CAT -o a.wav open.txt.sph", "a.wav", 0600},
        {"echo old > b.wav && chmod 640 b.wav && CAT -f flac -o b.wav open.txt.sph", "b.wav", 0640},
        {"echo old > c.wav && chmod 644 c.wav && CAT -f raw -o c.wav s/p.sph", "c.wav", 0600},
        {"echo old > t.wav && chmod 600 t.wav && ln -s t.wav d.wav && CAT -o d.wav open.txt.sph", "t.wav", 0600},
        {"CAT -o e.wav s/p.sph", "e.wav", 0600},
        {"CAT -o f.raw -f raw e.sph", "f.raw", 0644},
        {"CAT -o g.wav - < s/p.sph", "g.wav", 0600},
        {"cat open.txt.sph | CAT -o h.wav -", "h.wav", 0644},
    };
    ts::writeFile(dir / "src/open.txt.sph", sample());
    ASSERT_EQ(chmod((dir / "src/open.txt.sph").c_str(), 0666), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        line.replace(line.find("CAT"), 3, catCmd());
        r = cat::sh("umask 022; " + line, dir / "src");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(bitsOf(dir / ("src/" + c.output)), c.bits);
    }
}

// The bits a Windows file keeps: read-only. A read-only input gives a
// read-only output, and a second run replaces it.
TEST(PermissionBits, ReadOnlyStaysReadOnly) {
    ts::TempDir dir;
    ts::makeDirs(dir / "src");
    ts::makeDirs(dir / "o");
    ts::writeFile(dir / "src/r.sph", sample());
    ts::writeFile(dir / "src/t.txt", "t\n");
    ts::writeFile(dir / "src/w.txt", "w\n");
    for (const std::string f : {"r.sph", "t.txt"}) ASSERT_EQ(chmod((dir / ("src/" + f)).c_str(), 0444), 0);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const auto r = ts::runSndlift({"-r", dir / "src"}, dir / "o");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ts::readFile(dir / "o/r.wav").substr(0, 4), "RIFF");
        EXPECT_EQ(bitsOf(dir / "o/r.wav") & 0222, 0u) << "r.wav is writable";
        EXPECT_EQ(bitsOf(dir / "o/t.txt") & 0222, 0u) << "t.txt is writable";
        EXPECT_NE(bitsOf(dir / "o/w.txt") & 0200, 0u) << "w.txt is read-only";
    }
}

}  // namespace

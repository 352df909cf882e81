// Faults from outside: outputs that cannot be created, a disk that fills up
// part-way (a file size limit with SIGXFSZ ignored, so writes fall short with
// EFBIG), inputs that cannot be read, an input directory that disappears
// while it is walked. Every case checks the exact report and
// exit status, that the outputs of earlier files are complete, and that no
// input is altered.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "shorten_encoder.h"
#include "test_support.h"

namespace {

// Runs sndlift with a file size limit of `blocks` 512-byte blocks on the
// program only (see ts::fileLimitShell).
ts::RunResult runWithFileLimit(const std::vector<std::string>& args, const std::string& cwd, int blocks) {
    return ts::runSndlift(args, cwd, ts::fileLimitShell(blocks));
}

// Contents of every regular file below `dir`, by relative path.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& rel : ts::listTree(dir))
        if (rel.back() != '/') files[rel] = ts::readFile(dir + "/" + rel);
    return files;
}

// What a fault-free run writes for `input` (a path), converted with `options`
// into a scratch directory.
std::string referenceOutput(const std::string& input, const std::string& outName,
                            const std::vector<std::string>& options = {}) {
    ts::TempDir scratch;
    std::vector<std::string> args = options;
    args.push_back(input);
    const ts::RunResult r = ts::runSndlift(args, scratch.path());
    EXPECT_EQ(r.status, 0) << r.out;
    return ts::readFile(scratch / outName);
}

std::string pseudoRandomBytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

// A small 16-bit mono file whose WAV output (44 + 200 bytes) fits in one block.
std::string tinySphere() {
    std::vector<int> v;
    for (int i = 0; i < 100; ++i) v.push_back(i * 300 - 15000);
    return ts::sphereFile({"channel_count -i 1", "sample_count -i 100", "sample_rate -i 8000", "sample_n_bytes -i 2",
                           "sample_byte_format -s2 01", "sample_coding -s3 pcm"},
                          ts::le16(v));
}

// 16-bit mono samples whose data (100000 samples, 200000 bytes) is more than
// a conversion reads with the header.
std::string largeSphere() {
    std::vector<int> v;
    for (int i = 0; i < 100000; ++i) v.push_back((i * 37) % 65536 - 32768);
    return ts::sphereFile({"channel_count -i 1", "sample_count -i 100000", "sample_rate -i 16000",
                           "sample_n_bytes -i 2", "sample_byte_format -s2 10", "sample_coding -s3 pcm"},
                          ts::be16(v));
}

// A Shorten file of 512 silent blocks of 4096 16-bit samples: 4 MiB of
// output, most of it written by the writer thread.
std::string longShortenSphere() {
    ts::ShortenBits b;
    for (uint32_t field : {3u, 1u, 4096u, 0u, 0u, 0u}) b.ulong(field);
    for (int i = 0; i < 512; ++i) b.uvar(2, 8);   // a block of silence
    b.uvar(2, 4);                                 // the end
    return ts::shortenSphere("ajkg\x02" + b.bytes(), 1, 512 * 4096, 16000, "pcm", 2);
}

// Inputs in one directory, outputs into another (not in place).
struct Trees {
    ts::TempDir in, out;
    void put(const std::string& name, const std::string& bytes) { ts::writeFile(in / name, bytes); }
    // `source` is a file of the project's samples, or "fixtures:" and a path
    // in the fixture tree (tests/fixtures/).
    void putSample(const std::string& name, const std::string& source) {
        const std::string fx = "fixtures:";
        put(name, ts::readFile(source.rfind(fx, 0) == 0 ? ts::fixturesDir() + "/" + source.substr(fx.size())
                                                         : ts::samplesDir() + "/" + source));
    }
};

TEST(FaultInjection, ConversionOutputThatCannotBeCreatedEndsTheRunAfterEarlierFiles) {
    Trees t;
    t.put("a.sph", tinySphere());
    t.putSample("b.sph", "speech16_01.sph");
    t.put("c.sph", tinySphere());
    // A directory where the output of b.sph must go: no one can open it for writing.
    ts::makeDirs(t.out / "b.wav");
    const auto before = snapshot(t.in.path());

    const ts::RunResult r = ts::runSndlift({"-v", t.in / "a.sph", t.in / "b.sph", t.in / "c.sph"}, t.out.path());

    EXPECT_EQ(r.out, "converting " + t.in / "a.sph" + " to a.wav ... done\n" + "converting " + t.in / "b.sph" +
                         " to b.wav ...Unable to open b.wav as output\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ts::readFile(t.out / "a.wav"), referenceOutput(t.in / "a.sph", "a.wav"));
    EXPECT_FALSE(ts::exists(t.out / "c.wav"));
    EXPECT_EQ(snapshot(t.in.path()), before);
}

TEST(FaultInjection, CopyOutputThatCannotBeCreatedFailsOnlyThatFile) {
    Trees t;
    const std::string text = pseudoRandomBytes(5000, 7);
    t.put("notes.txt", text);
    t.put("later.txt", "second plain file\n");
    t.put("c.sph", tinySphere());
    ts::makeDirs(t.out / "notes.txt");
    const auto before = snapshot(t.in.path());

    const ts::RunResult r =
        ts::runSndlift({"-v", t.in / "notes.txt", t.in / "later.txt", t.in / "c.sph"}, t.out.path());

    EXPECT_EQ(r.out, "copying " + t.in / "notes.txt" + " to notes.txt ...Unable to open notes.txt as output\n" +
                         " ... failed\n" + "copying " + t.in / "later.txt" + " to later.txt ... done\n" +
                         "converting " + t.in / "c.sph" + " to c.wav ... done\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ts::readFile(t.out / "later.txt"), "second plain file\n");
    EXPECT_EQ(ts::readFile(t.out / "c.wav"), referenceOutput(t.in / "c.sph", "c.wav"));
    EXPECT_EQ(snapshot(t.in.path()), before);
}

TEST(FaultInjection, DiskFillingDuringPlainCopyReportsTotalsAndTheRunGoesOn) {
    POSIX_HOST_ONLY("the file size limit (ulimit -f) stands for the full disk");
    Trees t;
    // 100000 bytes against a limit of 100 blocks (51200 bytes): the first
    // 32768-byte block fits, the second is cut at the limit.
    const std::string big = pseudoRandomBytes(100000, 11);
    t.put("big.dat", big);
    t.put("small.txt", std::string(300, 'x'));
    const auto before = snapshot(t.in.path());

    const ts::RunResult r = runWithFileLimit({t.in / "big.dat", t.in / "small.txt"}, t.out.path(), 100);

    EXPECT_EQ(r.out, "File-write error on big.dat: 65536 read, 51200 written\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(ts::exists(t.out / "big.dat"));  // the partial output is removed
    EXPECT_EQ(ts::listTree(t.out.path()), std::vector<std::string>{"small.txt"});
    EXPECT_EQ(ts::readFile(t.out / "small.txt"), std::string(300, 'x'));
    EXPECT_EQ(snapshot(t.in.path()), before);
}

TEST(FaultInjection, DiskFillingDuringConversionEndsTheRunWithTheMessageOfThePhase) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int blocks;              // file size limit in 512-byte blocks
        const char* input;       // converted second, after a tiny file (see putSample; "large": largeSphere(),
                                 // "long shorten": longShortenSphere())
        const char* outName;
        const char* message;
        const char* tinyOut;     // a tiny mono file before it, whose output must survive
    };
    const Case cases[] = {
        // Not even the 44 header bytes can be written.
        {"wav header", {}, 0, "speech16_01.sph", "b.wav", "Failed to write output WAV header\n", nullptr},
        {"wav header, mu-law form", {"-u"}, 0, "speech16_01.sph", "b.wav", "Failed to write output WAV header\n",
         nullptr},
        {"wav header of large data", {}, 0, "large", "b.wav", "Failed to write output WAV header\n", nullptr},
        // The header fits, the samples do not.
        {"stored samples", {}, 1, "speech16_01.sph", "b.wav", "Failed while writing sample data to b.wav\n", "a.wav"},
        {"stored samples of large data", {}, 1, "large", "b.wav", "Failed while writing sample data to b.wav\n",
         "a.wav"},
        {"stored samples, raw", {"-f", "raw"}, 1, "speech16_01.sph", "b.raw",
         "Failed while writing sample data to b.raw\n", "a.raw"},
        {"stored samples, expanded mu-law", {"-p"}, 1, "phone_ulaw.sph", "b.wav",
         "Failed while writing sample data to b.wav\n", "a.wav"},
        {"stored samples, one channel", {"-c", "2"}, 1, "stereo16_10.sph", "b.wa2",
         "Failed while writing sample data to b.wa2\n", "a.wav"},
        // Samples decoded from a Shorten stream.
        {"decoded samples", {}, 1, "fixtures:synthetic/s16-v2-mono.sph", "b.wav", "failure writing uncompressed data\n",
         "a.wav"},
        {"decoded samples, raw", {"-f", "raw"}, 1, "fixtures:synthetic/s16-v2-mono.sph", "b.raw",
         "failure writing uncompressed data\n", "a.raw"},
        {"decoded samples, one channel expanded", {"-c", "1", "-p"}, 1, "fixtures:synthetic/ulaw-v2-stereo-rank.sph",
         "b.wa1", "failure writing uncompressed data\n", "a.wav"},
        // The disk fills while the writer thread writes the samples.
        {"decoded samples of a long stream", {}, 4096, "long shorten", "b.wav", "failure writing uncompressed data\n",
         "a.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trees t;
        t.put("a.sph", tinySphere());
        if (std::string(c.input) == "large")
            t.put("b.sph", largeSphere());
        else if (std::string(c.input) == "long shorten")
            t.put("b.sph", longShortenSphere());
        else
            t.putSample("b.sph", c.input);
        t.put("c.sph", tinySphere());
        const auto before = snapshot(t.in.path());
        std::vector<std::string> args = c.options;
        if (c.tinyOut) args.push_back(t.in / "a.sph");
        args.push_back(t.in / "b.sph");
        args.push_back(t.in / "c.sph");

        const ts::RunResult r = runWithFileLimit(args, t.out.path(), c.blocks);

        EXPECT_EQ(r.out, c.message);
        EXPECT_EQ(r.status, 1);
        if (c.tinyOut) {
            EXPECT_EQ(ts::readFile(t.out / c.tinyOut), referenceOutput(t.in / "a.sph", c.tinyOut, c.options));
        }
        // Nothing of the failed output is left, not even its temporary file.
        std::vector<std::string> left;
        if (c.tinyOut) left.push_back(c.tinyOut);
        EXPECT_EQ(ts::listTree(t.out.path()), left);
        EXPECT_EQ(snapshot(t.in.path()), before);
    }
}

TEST(FaultInjection, DiskFillingAfterInPlaceRenameKeepsTheInputUnderItsNewName) {
    ts::TempDir dir;
    const std::string sphere = ts::readFile(ts::samplesDir() + "/speech16_01.sph");
    ts::writeFile(dir / "x.wav", sphere);

    const ts::RunResult r = runWithFileLimit({"x.wav"}, dir.path(), 1);

    EXPECT_EQ(r.out, "Failed while writing sample data to x.wav\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ts::readFile(dir / "x.sph"), sphere);  // the documented rename, data intact
    EXPECT_EQ(ts::listTree(dir.path()), std::vector<std::string>{"x.sph"});

    // Once there is room, the same command completes the job.
    const ts::RunResult again = ts::runSndlift({"-v", "x.wav"}, dir.path());
    EXPECT_EQ(again.out, "converting x.sph to x.wav ... done\n");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(ts::readFile(dir / "x.sph"), sphere);
    EXPECT_EQ(ts::readFile(dir / "x.wav"), referenceOutput(dir / "x.sph", "x.wav"));
}

// The unreadable input comes first; the files after it are still done.
void expectUnreadableInputSkipped(Trees& t) {
    t.put("good.sph", tinySphere());
    t.put("plain.txt", "plain\n");

    const ts::RunResult r =
        ts::runSndlift({"-v", t.in / "bad.sph", t.in / "good.sph", t.in / "plain.txt"}, t.out.path());

    EXPECT_EQ(r.out, "Unable to open input file " + t.in / "bad.sph" + "\n" + "converting " + t.in / "good.sph" +
                         " to good.wav ... done\n" + "copying " + t.in / "plain.txt" + " to plain.txt ... done\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ts::readFile(t.out / "good.wav"), referenceOutput(t.in / "good.sph", "good.wav"));
    EXPECT_EQ(ts::readFile(t.out / "plain.txt"), "plain\n");
    EXPECT_FALSE(ts::exists(t.out / "bad.wav"));
    EXPECT_FALSE(ts::exists(t.out / "bad.sph"));
}

TEST(FaultInjection, InputThatCannotBeOpenedIsReportedAndTheRunGoesOn) {
    {
        SCOPED_TRACE("missing");
        Trees t;
        expectUnreadableInputSkipped(t);
    }
    {
        SCOPED_TRACE("a directory");
        Trees t;
        ts::makeDirs(t.in / "bad.sph");
        expectUnreadableInputSkipped(t);
    }
}

TEST(FaultInjection, InputWithoutReadPermissionIsReportedAndTheRunGoesOn) {
    Trees t;
    t.put("bad.sph", tinySphere());
    chmod((t.in / "bad.sph").c_str(), 0);
    const int fd = open((t.in / "bad.sph").c_str(), O_RDONLY);
    if (fd >= 0) {
        close(fd);
        GTEST_SKIP() << "permission bits do not keep this user from reading (running as root?)";
    }
    expectUnreadableInputSkipped(t);
    struct stat st;
    ASSERT_EQ(stat((t.in / "bad.sph").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u);  // left as it was
}


// Quotes `s` for /bin/sh.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

TEST(FaultInjection, InputTreeThatDisappearsMidWalkEndsTheWalkQuietlyKeepingWhatWasDone) {
    POSIX_HOST_ONLY("outputs into FIFOs");
    // Two sub-directories, each with one large file. Their copies go into
    // FIFOs, so the walk waits inside whichever file it reaches first; at
    // that moment the whole input tree is removed, and only then is the copy
    // drained. The file being copied is open and is copied whole; the other
    // directory is gone before the walk reaches it and is passed over.
    Trees t;
    const std::map<std::string, std::string> contents = {{"x", pseudoRandomBytes(1 << 20, 21)},
                                                         {"y", pseudoRandomBytes(1 << 20, 22)}};
    std::string prefix;
    for (const auto& [dir, bytes] : contents) {
        ts::makeDirs(t.in / dir);
        t.put(dir + "/t.txt", bytes);
        ts::makeDirs(t.out / dir);
        ASSERT_EQ(mkfifo((t.out / (dir + "/t.txt")).c_str(), 0600), 0);
        prefix += "( exec 3<" + shellQuote(t.out / (dir + "/t.txt")) + "; rm -rf " + shellQuote(t.in.path()) +
                  "; cat <&3 >" + shellQuote(t.out / (dir + ".copy")) + " ) &\njobs=\"$jobs $!\"\n";
    }
    // The helper whose FIFO is never opened waits for ever: ended by its id.
    prefix += "\"$0\" \"$@\"\nst=$?\nkill $jobs 2>/dev/null\nwait\nexit $st";

    const ts::RunResult r = ts::runSndlift({"-v", "-r", t.in.path()}, t.out.path(), prefix);

    const std::string first = ts::exists(t.out / "x.copy") ? "x" : "y";
    const std::string other = first == "x" ? "y" : "x";
    EXPECT_EQ(r.out, "copying " + t.in / (first + "/t.txt") + " to " + first + "/t.txt ... done\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(ts::exists(t.out / (first + ".copy")));
    EXPECT_EQ(ts::readFile(t.out / (first + ".copy")), contents.at(first));
    EXPECT_FALSE(ts::exists(t.out / (other + ".copy")));
    EXPECT_FALSE(ts::exists(t.in.path()));
    ts::makeDirs(t.in.path());  // for the clean-up
}

}  // namespace

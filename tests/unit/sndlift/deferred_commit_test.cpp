// Outputs named in the background: whatever the run does next sees what
// naming each output in its turn gives: the file under its name, its
// identity among the run's outputs, and a failure's line before any later
// line, ending the run where the failure ends it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

#include "platform.h"
#include "run_state_support.h"
#include "sndlift.h"
#include "test_support.h"

namespace {

// Standard output of the test process, caught in a file while it lives.
class CaughtOutput {
public:
    explicit CaughtOutput(const std::string& path) : path_(path) {
        std::fflush(stdout);
        saved_ = dup(1);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~CaughtOutput() { restore(); }
    std::string text() {
        restore();
        return ts::readFile(path_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

class DeferredCommit : public ::testing::Test {
protected:
    void SetUp() override {
        dirFd = openDirectoryAt(kWorkingDirectory, dir.path());
        ASSERT_GE(dirFd, 0);
        place.outDir = dirFd;
        place.namesMadeInOutDir = names;
    }
    void TearDown() override {
        ::settleOutputs(test.run);
        file.reset();
        ::dropSpareOutputs(test.run);
        closeDirectory(dirFd);
    }

    // Writes `content` as the pending output `name` of a new file, in a
    // directory the run has made, where the name is not used (what the tree
    // walk does).
    void writeOutput(const std::string& name, const std::string& content) {
        file.emplace(test.run, test.buffers, place);
        file->outputAbsent = true;
        ASSERT_EQ(createOutput(*file, name), "");
        ASSERT_TRUE(file->pending.keepExisting);
        std::fputs(content.c_str(), file->fpout);
        ASSERT_EQ(std::fflush(file->fpout), 0);
    }
    std::string finishOutput(const std::string& name, bool failureEndsRun) {
        return ::finishOutput(*file, name, failureEndsRun);
    }
    void settleOutputs() { ::settleOutputs(test.run); }
    int takeSpareOutput(DirHandle d) { return ::takeSpareOutput(test.run, d); }

    FileStamp stampOf(const std::string& name) {
        FileStamp stamp;
        EXPECT_TRUE(fileStampAt(dirFd, name, stamp)) << name;
        return stamp;
    }

    ts::TempDir dir;
    DirHandle dirFd = -1;
    std::shared_ptr<NameSet> names = std::make_shared<NameSet>();
    ts::TestJob test;
    InputPlace place;
    std::optional<FileJob> file;
};

TEST_F(DeferredCommit, ACompletedOutputIsUnderItsNameAndAmongTheRunsOutputsOnceSettled) {
    writeOutput("a.wav", "first");
    ASSERT_EQ(finishOutput("a.wav", true), "");
    settleOutputs();
    EXPECT_EQ(ts::readFile(dir / "a.wav"), "first");
    EXPECT_TRUE(test.run.written.contains(stampOf("a.wav")));
    EXPECT_TRUE(names->count("a.wav"));

    // Naming the next output settles the one before it.
    writeOutput("b.wav", "second");
    ASSERT_EQ(finishOutput("b.wav", true), "");
    writeOutput("c.wav", "third");
    ASSERT_EQ(finishOutput("c.wav", true), "");
    EXPECT_EQ(ts::readFile(dir / "b.wav"), "second");
    EXPECT_TRUE(test.run.written.contains(stampOf("b.wav")));
    settleOutputs();
    EXPECT_EQ(ts::readFile(dir / "c.wav"), "third");

    // Each naming leaves an unnamed file made ahead for the next output of
    // its directory, and for no other directory (where the host has unnamed
    // files at all).
    const int probe = makeSpareOutput(dirFd);
    dropSpareOutput(probe);
    if (probe < 0) return;
    const DirHandle other = openDirectoryAt(kWorkingDirectory, dir.path());
    EXPECT_EQ(takeSpareOutput(other), -1);
    EXPECT_EQ(takeSpareOutput(dirFd), -1) << "dropped when asked for elsewhere";
    closeDirectory(other);
    writeOutput("d.wav", "fourth");
    ASSERT_EQ(finishOutput("d.wav", true), "");
    settleOutputs();
    const int spare = takeSpareOutput(dirFd);
    EXPECT_GE(spare, 0);
    dropSpareOutput(spare);
}

// A SPHERE file that appears under the name while the output is written is
// kept, and the output fails: its line comes before any line printed after it,
// and where the failure ends the run, nothing after it is printed.
TEST_F(DeferredCommit, AFailedNamingIsReportedBeforeTheNextLineAndEndsTheRunWhereItWould) {
    struct Case {
        bool failureEndsRun;
        std::string printed;
        bool ended;
    };
    const Case cases[] = {
        {false, "Unable to complete x.wav: File exists\nnext file's line\n", false},
        {true, "Unable to complete x.wav: File exists\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failureEndsRun ? "failure ends the run" : "failure reported");
        std::filesystem::remove(dir / "x.wav");
        names->clear();
        writeOutput("x.wav", "converted");
        const std::string appeared = ts::sphereFile({"sample_count -i 1"}, "xx");
        ts::writeFile(dir / "x.wav", appeared);
        CaughtOutput caught(dir / "stdout.txt");
        bool ended = false;
        // Named now where the host runs one thread at a time: the line is
        // then the caller's to print.
        std::string line = finishOutput("x.wav", c.failureEndsRun);
        if (!line.empty()) line += "\n";
        try {
            test.run.printOut("next file's line\n");
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.status, 1);
            ended = true;
        }
        const std::string printed = caught.text();
        if (line.empty()) {
            EXPECT_EQ(printed, c.printed);
            EXPECT_EQ(ended, c.ended);
        } else {
            EXPECT_EQ(line, "Unable to complete x.wav: File exists\n");
        }
        EXPECT_EQ(ts::readFile(dir / "x.wav"), appeared);
        EXPECT_FALSE(test.run.written.contains(stampOf("x.wav")));
        EXPECT_FALSE(names->count("x.wav")) << "a failed name stays unused";
    }
}

}  // namespace

namespace {

// "Already written" holds for the very file this run wrote, unchanged: a
// file that has its identity but another change time or size (an identity
// freed and given to a new file by another process) is not one of them.
TEST(WrittenOutputsStamp, OnlyTheWholeStampMatches) {
    const FileStamp written{{7, 1234}, 1'700'000'000'123'456'789, 4096};
    struct Case {
        const char* what;
        FileStamp now;
        bool contained;
    } cases[] = {
        {"the same file, unchanged", written, true},
        {"identity reused, later change time", {{7, 1234}, written.changed + 1, 4096}, false},
        {"identity reused, another size", {{7, 1234}, written.changed, 4097}, false},
        {"another file of the same volume", {{7, 1235}, written.changed, 4096}, false},
        {"another volume", {{8, 1234}, written.changed, 4096}, false},
    };
    WrittenOutputs outputs;
    outputs.add(written, 2);
    for (const Case& c : cases) EXPECT_EQ(outputs.contains(c.now), c.contained) << c.what;
    outputs.forgetFrom(2);
    EXPECT_FALSE(outputs.contains(written));
}

TEST_F(DeferredCommit, AnOutputChangedByAnotherProcessIsNoLongerTheRunsOwn) {
    writeOutput("a.wav", "first");
    ASSERT_EQ(finishOutput("a.wav", true), "");
    settleOutputs();
    ASSERT_TRUE(test.run.written.contains(stampOf("a.wav")));
    // Another process links a file of its own over the name: whatever
    // identity the new file got, its stamp is not the one this run took.
    ts::writeFile(dir / "other", "another run's");
    std::filesystem::rename(dir / "other", dir / "a.wav");
    EXPECT_FALSE(test.run.written.contains(stampOf("a.wav")));
}

// A file another process completes under an output's name after this run
// found none there (a concurrent run of the same command) is replaced as a
// later run would replace it, in the background or not; a SPHERE file that
// appears there stays, and the output fails.
TEST_F(DeferredCommit, AFileThatAppearsMeanwhileIsReplacedUnlessItIsASphereFile) {
    const std::string sphere = ts::sphereFile({"sample_count -i 1"}, "xx");
    struct Case {
        int verbose;  // 1: named at once, not in the background
        std::string appears;
        bool replaced;
    } cases[] = {{0, "RIFF another run's", true}, {1, "RIFF another run's", true}, {0, sphere, false}, {1, sphere, false}};
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "f";
        name += std::to_string(n++);
        name += ".wav";
        SCOPED_TRACE(name);
        test.options.verbose = c.verbose;
        writeOutput(name, "ours");
        ts::writeFile(dir / name, c.appears);
        std::string line;
        {
            CaughtOutput caught(dir / "caught.txt");
            // Named at once (-v, or a host that names in its turn), the
            // line is the caller's to print; else printed when settled.
            line = finishOutput(name, false);
            if (!line.empty()) line += '\n';
            settleOutputs();
            line += caught.text();
        }
        EXPECT_EQ(ts::readFile(dir / name), c.replaced ? "ours" : c.appears);
        EXPECT_EQ(test.run.written.contains(stampOf(name)), c.replaced);
        std::string refused = "Unable to complete ";
        refused += name;
        refused += ": File exists\n";
        EXPECT_EQ(line, c.replaced ? std::string() : refused);
        std::filesystem::remove(dir / "caught.txt");
    }
    test.options.verbose = 0;
    // Nothing else is left in the directory: no temporary file.
    EXPECT_EQ(ts::listTree(dir.path()), (std::vector<std::string>{"f0.wav", "f1.wav", "f2.wav", "f3.wav"}));
}

}  // namespace

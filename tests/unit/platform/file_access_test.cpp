// Outputs that take their final name only when complete: what is visible in
// the output's directory before, during and after, whatever was there. And
// inputs opened by the names a listing gave.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <filesystem>
#include <map>
#include <string>

#include "platform.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Names in `dir` with what they are: file contents, link targets, "dir", "fifo".
std::map<std::string, std::string> entries(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.is_symlink())
            out[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            out[name] = "dir";
        else if (e.is_fifo())
            out[name] = "fifo";
        else
            out[name] = ts::readFile(e.path().string());
    }
    return out;
}

TEST(PendingOutput, InvisibleUntilCommittedThenReplacesWhateverWasThere) {
    enum What { Nothing, File, LinkToFile, DanglingLink };
    for (What what : {Nothing, File, LinkToFile, DanglingLink}) {
        for (bool commit : {true, false}) {
            SCOPED_TRACE(std::to_string(what) + (commit ? " commit" : " discard"));
            ts::TempDir dir, elsewhere;
            ts::writeFile(elsewhere / "target", "target");
            if (what == File) ts::writeFile(dir / "out.wav", "earlier");
            if (what == LinkToFile) fs::create_symlink(elsewhere / "target", dir / "out.wav");
            if (what == DanglingLink) fs::create_symlink(elsewhere / "none", dir / "out.wav");
            const int d = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(d, 0);
            const auto before = entries(dir.path());

            PendingOutput out;
            int error = 0;
            ASSERT_TRUE(beginOutput(d, "out.wav", out, error)) << error;
            ASSERT_GE(std::fputs("new data", out.fp), 0);
            ASSERT_EQ(std::fflush(out.fp), 0);
            EXPECT_EQ(entries(dir.path()), before) << "nothing new is visible while it is written";

            if (commit) {
                FileStamp id{};
                ASSERT_TRUE(commitOutput(out, id, error)) << error;
                auto want = before;
                want["out.wav"] = "new data";
                EXPECT_EQ(entries(dir.path()), want);
                struct stat st;
                ASSERT_EQ(lstat((dir / "out.wav").c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                FileStamp there{};
                ASSERT_TRUE(fileStampAt(kWorkingDirectory, dir / "out.wav", there));
                EXPECT_EQ(there, id) << "stamped under its final name";
            } else {
                discardOutput(out);
                EXPECT_EQ(entries(dir.path()), before);
            }
            EXPECT_EQ(ts::readFile(elsewhere / "target"), "target") << "a link's target is never written";
            close(d);
        }
    }
}

TEST(PendingOutput, KeepingWhatAppearsMeanwhileFailsTheCommitAndLeavesBothAsTheyWere) {
    // An output begun where nothing was, with something put there while it
    // is written: kept, and the output gives way (EEXIST); where nothing
    // appears, it commits as usual.
    for (bool appears : {true, false}) {
        SCOPED_TRACE(appears ? "a file appears" : "nothing appears");
        ts::TempDir dir;
        PendingOutput out;
        int error = 0;
        ASSERT_TRUE(beginOutput(kWorkingDirectory, dir / "out.wav", out, error, true)) << error;
        out.keepExisting = true;
        std::fputs("new data", out.fp);
        if (appears) ts::writeFile(dir / "out.wav", "someone else's");
        FileStamp id{};
        if (appears) {
            EXPECT_FALSE(commitOutput(out, id, error));
            EXPECT_EQ(error, EEXIST);
            EXPECT_EQ(entries(dir.path()), (std::map<std::string, std::string>{{"out.wav", "someone else's"}}));
        } else {
            ASSERT_TRUE(commitOutput(out, id, error)) << error;
            EXPECT_EQ(entries(dir.path()), (std::map<std::string, std::string>{{"out.wav", "new data"}}));
        }
    }
}

TEST(PendingOutput, DirectoryIsRefusedAndAFifoWrittenDirectly) {
    ts::TempDir dir;
    ts::makeDirs(dir / "taken.wav");
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    PendingOutput out;
    int error = 0;
    EXPECT_FALSE(beginOutput(kWorkingDirectory, dir / "taken.wav", out, error));
    EXPECT_EQ(error, EISDIR);

    // A reader on the FIFO gets the data as it is written.
    const int reader = open((dir / "pipe.wav").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(beginOutput(kWorkingDirectory, dir / "pipe.wav", out, error)) << error;
    EXPECT_EQ(out.kind, PendingOutput::Direct);
    std::fputs("through", out.fp);
    FileStamp id{};
    ASSERT_TRUE(commitOutput(out, id, error));
    char buf[16] = {};
    EXPECT_EQ(read(reader, buf, sizeof buf), 7);
    EXPECT_EQ(std::string(buf), "through");
    close(reader);
    EXPECT_EQ(entries(dir.path()), (std::map<std::string, std::string>{{"pipe.wav", "fifo"}, {"taken.wav", "dir"}}));
}

// A spare made ahead becomes the output's file where the output would be a
// new unnamed file in the spare's directory; anywhere else it is dropped
// and the output made as without it. Either way the output commits whole,
// and nothing else is left in the directories.
TEST(PendingOutput, ASpareMadeAheadBecomesTheOutputOnlyWhereItWouldHaveBeenMade) {
    struct Case {
        const char* name;
        bool finalAbsent;
        bool used;
    };
    const Case cases[] = {
        {"new.wav", true, true},
        {"new.wav", false, false},  // looked up first: the output may replace a file
        {"sub/new.wav", true, false},  // another directory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(c.finalAbsent ? ", absent" : ""));
        ts::TempDir dir;
        ts::makeDirs(dir / "sub");
        const DirHandle d = openDirectoryAt(kWorkingDirectory, dir.path());
        ASSERT_GE(d, 0);
        const int spare = makeSpareOutput(d);
        ASSERT_GE(spare, 0) << "this file system has no unnamed files";
        // Held open here too, so that a dropped spare's inode is not taken
        // again by the file made instead.
        const int held = dup(spare);
        struct stat spareSt {};
        ASSERT_EQ(fstat(held, &spareSt), 0);
        PendingOutput out;
        int error = 0;
        ASSERT_TRUE(beginOutput(d, c.name, out, error, c.finalAbsent, spare)) << error;
        struct stat outSt {};
        ASSERT_EQ(fstat(fileno(out.fp), &outSt), 0);
        EXPECT_EQ(outSt.st_ino == spareSt.st_ino, c.used);
        EXPECT_EQ(out.kind, PendingOutput::Unnamed);
        std::fputs("whole", out.fp);
        FileStamp id{};
        ASSERT_TRUE(commitOutput(out, id, error)) << error;
        EXPECT_EQ(ts::readFile(dir / c.name), "whole");
        const bool inSub = std::string(c.name).rfind("sub/", 0) == 0;
        EXPECT_EQ(entries(dir / "sub"), inSub ? (std::map<std::string, std::string>{{"new.wav", "whole"}})
                                              : (std::map<std::string, std::string>{}));
        EXPECT_EQ(entries(dir.path()).size(), inSub ? 1u : 2u);
        close(held);
        closeDirectory(d);
    }
}

// A name listed as a regular file may be a FIFO by the time it is opened:
// the open does not wait for a writer, and the stream then reads as a FIFO's
// reads go (waiting for data, not failing for want of it).
TEST(InputAt, AListedFileThatIsNowAFifoOpensWithoutWaiting) {
    ts::TempDir dir;
    const std::string path = dir / "utt.sph";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int error = 0;
    auto opening = std::async(std::launch::async, [&] { return openInputAt(kWorkingDirectory, path, false, error); });
    const bool opened = opening.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!opened) close(open(path.c_str(), O_WRONLY));  // lets the waiting open return
    std::FILE* fp = opening.get();
    ASSERT_TRUE(opened) << "the open waited for a writer";
    ASSERT_NE(fp, nullptr) << error;
    EXPECT_EQ(fcntl(fileno(fp), F_GETFL) & O_NONBLOCK, 0);
    const int writer = open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "data", 4), 4);
    close(writer);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, fp), 4u);
    EXPECT_EQ(std::string(buf), "data");
    std::fclose(fp);
}

}  // namespace

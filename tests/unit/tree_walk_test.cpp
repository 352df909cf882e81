// The directory-tree walk: order, attribute bytes, links and special files,
// stopping, skipping, failures.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The walk's callback has no state of its own here, so tests steer it and read its results through
// these variables. Entries are stored in call order, which makes the last index the number of the
// current call.
std::vector<std::pair<std::string, int>> seen;
// At -1 no call matches, because the entry is stored before the comparison and the index is then
// at least 0.
int stopAt = -1;        // callback returns 7 on this call (0-based)
std::string skipName;   // callback asks to skip directories of this name
bool breedFiles = false;  // callback adds a file and a directory beside each file
// walk() sets this before each walk, so SetUp leaves it alone.
int baseSlashes = 0;      // separators in the walked path: depth 1 has one more

std::vector<std::pair<std::string, int>> reported;  // directories the walk could not list
// The error is an errno value, or 0 where the walk refuses the root directory without a system
// error.
void report(const char* path, int error) { reported.emplace_back(path, error); }

// Stores the entry first and checks it afterwards, so a call that stops the walk is counted too.
// The checks are EXPECTs: a mismatch fails the test but does not change what the walk is told.
int record(const WalkEntry& e) {
    const char* path = e.path;
    const int attrib = e.attrib;
    seen.emplace_back(path, attrib);
    // The entry's name is the last component of its path, and it is reached
    // through the directory handle: the very file the path names.
    EXPECT_EQ(fs::path(path).filename().string(), e.name);
    // Neither call follows links. A followed link would give its target's inode and type, and a
    // dangling one would make the call fail.
    struct stat viaHandle, viaPath;
    EXPECT_EQ(fstatat(e.dir, e.name, &viaHandle, AT_SYMLINK_NOFOLLOW), 0) << path;
    EXPECT_EQ(lstat(path, &viaPath), 0) << path;
    EXPECT_EQ(viaHandle.st_ino, viaPath.st_ino) << path;
    EXPECT_EQ(e.isLink, S_ISLNK(viaPath.st_mode)) << path;
    // For a walked path with three separators, "/tmp/x/top", the entry "/tmp/x/top/sub/c" has five
    // and so depth 2. A trailing separator raises both counts alike: "top/" has one, "top//f" has
    // two, depth 1.
    EXPECT_EQ(e.depth, static_cast<int>(std::count(path, path + std::strlen(path), '/')) - baseSlashes) << path;
    if (static_cast<int>(seen.size()) - 1 == stopAt) return 7;
    const std::string p = path;
    // The skip is requested from inside the callback, which still returns 0 so that the walk goes
    // on with the siblings.
    if (!skipName.empty() && fs::path(p).filename() == skipName) treeWalkSkipSubtree();
    // The new entries land in the directory whose listing is being worked through, which is where
    // a walk reading names as it goes could meet them. The inner levels would show up if such a
    // new directory were entered.
    if (breedFiles && !(attrib & kAttrDirectory)) {
        ts::writeFile(p + ".new", "x");
        ts::makeDirs(p + ".newdir/inner");
        ts::writeFile(p + ".newdir/inner/f", "x");
    }
    return 0;
}

class TreeWalk : public ::testing::Test {
protected:
    // Tests that walk repeatedly call this by hand between walks. It must come before they set a
    // control such as stopAt, since it puts the controls back to their defaults. The temporary
    // tree is left as it is.
    void SetUp() override {
        seen.clear();
        reported.clear();
        stopAt = -1;
        skipName.clear();
        breedFiles = false;
    }
    std::vector<std::string> seenPaths() const {
        std::vector<std::string> out;
        for (auto& s : seen) out.push_back(s.first);
        return out;
    }
    ts::TempDir tmp;
};

int walk(const std::string& dir) {
    // Must precede treeWalk, because record() works out the expected depth from this count.
    baseSlashes = static_cast<int>(std::count(dir.begin(), dir.end(), '/'));
    return treeWalk(dir, record, report);
}

// Pre-order in listing order, as readdir gives it, computed independently.
// A directory that cannot be listed contributes nothing.
void expectedOrder(const std::string& dir, std::vector<std::string>& out) {
    // The error_code overloads end the loop on a directory that cannot be opened, where the others
    // would throw.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path().string());
        // is_directory() follows links, so links are excluded separately; otherwise a link to a
        // parent would recurse. Adding the path before descending is what gives pre-order.
        if (it->is_directory() && !it->is_symlink()) expectedOrder(it->path().string(), out);
    }
}

// Gives 13 entries: five directories (sub, sub/deep, empty, .hiddendir, .hiddendir/x) and eight
// files. "..notes" makes sure that only the names "." and ".." are left out, not names that merely
// begin with dots. Tests rely on the count of 13.
void makeTree(const std::string& top) {
    ts::makeDirs(top + "/sub/deep");
    ts::makeDirs(top + "/empty");
    ts::makeDirs(top + "/.hiddendir/x");
    for (const char* f : {"a.txt", "b.sph", "..notes", ".hidden", "sub/c", "sub/d", "sub/deep/e", ".hiddendir/x/f"})
        ts::writeFile(top + "/" + f, f);
}

TEST_F(TreeWalk, VisitsEveryEntryPreOrderInListingOrder) {
    const std::string top = tmp / "top";
    makeTree(top);
    ASSERT_EQ(walk(top), 0);
    std::vector<std::string> want;
    expectedOrder(top, want);
    EXPECT_EQ(seenPaths(), want);
    // The fixed count keeps the test from passing when both listings come out equally short.
    EXPECT_EQ(seen.size(), 13u);
}

TEST_F(TreeWalk, EntryPathIsDirectorySlashName) {
    const std::string top = tmp / "top";
    ts::makeDirs(top);
    ts::writeFile(top + "/f", "");
    struct Case {
        std::string dir, want;
    } cases[] = {
        {top, top + "/f"},
        // A walked path that ends in a separator still gets one, so every
        // entry path starts with the walked path and a separator.
        {top + "/", top + "//f"},
        {".", "./f"},
    };
    // The "." case needs the tree as current directory. The loop uses EXPECT, which does not leave
    // the test on a mismatch, so the old directory is put back afterwards.
    const fs::path before = fs::current_path();
    fs::current_path(top);
    for (const auto& c : cases) {
        seen.clear();
        EXPECT_EQ(walk(c.dir), 0) << c.dir;
        EXPECT_EQ(seenPaths(), std::vector<std::string>{c.want}) << c.dir;
    }
    fs::current_path(before);
}

TEST_F(TreeWalk, AttributesOfEveryKindOfEntry) {
    const std::string top = tmp / "top";
    ts::makeDirs(top + "/dir/inside");
    ts::makeDirs(top + "/.dotdir");
    ts::writeFile(top + "/dir/inside/f", "");
    ts::writeFile(top + "/plain", "");
    ts::writeFile(top + "/ro", "");
    chmod((top + "/ro").c_str(), 0444);
    ts::writeFile(top + "/.ro", "");
    chmod((top + "/.ro").c_str(), 0555);
    ts::writeFile(top + "/.h", "");
    ts::writeFile(top + "/..notes", "");
    ASSERT_EQ(mkfifo((top + "/fifo").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = top + "/sock";
    // Strictly less leaves room for the terminating zero. copy() does not write one; it comes from
    // the zero-initialised address.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    sockPath.copy(addr.sun_path, sockPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // bind() has created the socket file, and closing the descriptor does not remove it.
    close(sock);
    // Relative targets are resolved from the directory that holds the link, so these point into
    // the tree whatever the current directory is.
    fs::create_symlink("plain", top + "/to-plain");
    fs::create_symlink("ro", top + "/.to-ro");
    fs::create_symlink("dir", top + "/to-dir");
    fs::create_symlink("..", top + "/to-parent");
    fs::create_symlink("nowhere", top + "/dangling");
    // The two links name each other, so neither can be resolved; the expected attribute is the
    // same as for a dangling link.
    fs::create_symlink("loop-b", top + "/loop-a");
    fs::create_symlink("loop-a", top + "/loop-b");
    fs::create_symlink("fifo", top + "/to-fifo");
    fs::create_symlink("/dev/null", top + "/to-device");

    ASSERT_EQ(walk(top), 0);
    std::map<std::string, int> got;
    // Keyed by the name below top, since listing order is up to the file system. In the expected
    // values a directory has 0x10, a regular file or a link to one 0x20, and everything else 0x04.
    // A leading dot in the entry's own name adds 0x02: ".to-ro" is 0x22 although its target "ro"
    // is 0x20.
    for (auto& [path, attrib] : seen) got[path.substr(top.size() + 1)] = attrib;
    // Read-only files are plain files: the walk takes a file's type from
    // the listing and no write bit from anywhere.
    const std::map<std::string, int> want = {
        {"dir", 0x10},       {"dir/inside", 0x10}, {"dir/inside/f", 0x20}, {".dotdir", 0x12},
        {"plain", 0x20},     {"ro", 0x20},         {".ro", 0x22},          {".h", 0x22},
        {"..notes", 0x22},   {"fifo", 0x04},       {"sock", 0x04},         {"to-plain", 0x20},
        {".to-ro", 0x22},    {"to-dir", 0x04},     {"to-parent", 0x04},    {"dangling", 0x04},
        {"loop-a", 0x04},    {"loop-b", 0x04},     {"to-fifo", 0x04},      {"to-device", 0x04},
    };
    EXPECT_EQ(got, want);  // nothing below the links to directories either
}

TEST_F(TreeWalk, NonZeroCallbackResultEndsTheWholeWalk) {
    const std::string top = tmp / "top";
    makeTree(top);
    ASSERT_EQ(walk(top), 0);
    // A copy, because SetUp clears the recorded entries. Comparing later walks with it relies on
    // the unchanged tree being listed in the same order again.
    const std::vector<std::string> all = seenPaths();
    for (int k = 0; k < static_cast<int>(all.size()); ++k) {
        SetUp();
        stopAt = k;
        EXPECT_EQ(walk(top), 7) << "stop at " << all[k];
        // The stopping entry itself is included: k = 0 leaves one path, k = 12 all 13, and even
        // then the result is 7 and not 0. The stops fall at different depths, so the value must
        // also pass up through nested directories.
        EXPECT_EQ(seenPaths(), std::vector<std::string>(all.begin(), all.begin() + k + 1));
    }
}

TEST_F(TreeWalk, SkippedDirectoryIsReportedButNotEntered) {
    const std::string top = tmp / "top";
    // One skipped directory holds a subdirectory and the other a file directly. The "keep"
    // siblings show that a skip covers one directory and does not linger.
    for (const char* d : {"a/skip/under", "a/keep", "b/skip", "b/keep"}) ts::makeDirs(top + "/" + d);
    for (const char* f : {"a/skip/under/f", "a/keep/f", "b/skip/f", "b/keep/f"}) ts::writeFile(top + "/" + f, "");
    skipName = "skip";
    ASSERT_EQ(walk(top), 0);
    std::vector<std::string> got;
    for (auto& p : seenPaths()) got.push_back(p.substr(top.size() + 1));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "a/keep", "a/keep/f", "a/skip", "b", "b/keep", "b/keep/f", "b/skip"}));
}

TEST_F(TreeWalk, EntriesMadeDuringTheWalkAreNotMet) {
    const std::string top = tmp / "top";
    makeTree(top);
    breedFiles = true;
    ASSERT_EQ(walk(top), 0);
    // ".new" is also the start of ".newdir", so one search catches the added files, the added
    // directories and whatever lies below them.
    for (auto& p : seenPaths()) EXPECT_EQ(p.find(".new"), std::string::npos) << p;
    EXPECT_EQ(seen.size(), 13u);
}

TEST_F(TreeWalk, FailsWithoutCallingBackForUnusableTops) {
    ts::writeFile(tmp / "file", "");
    const std::string cases[] = {"", tmp / "missing", tmp / "file", tmp / "file/", "/", "//", "/.", "/..", "/./"};
    for (const auto& dir : cases) {
        SetUp();
        // A walk that started would then return 7 instead of -1 and fail the check at once, rather
        // than run through the whole file system from "/".
        stopAt = 0;  // should the walk start after all, it ends at its first entry
        EXPECT_EQ(walk(dir), -1) << "'" << dir << "'";
        EXPECT_TRUE(seen.empty()) << "'" << dir << "'";
    }
}

TEST_F(TreeWalk, UnlistableSubDirectoryIsReportedAndTheWalkGoesOn) {
    const std::string top = tmp / "top";
    makeTree(top);
    ts::makeDirs(top + "/locked/in");
    ts::writeFile(top + "/locked/f", "");
    chmod((top + "/locked").c_str(), 0);
    // Tries the access itself instead of looking at the user id, because a privileged process can
    // open the directory in spite of mode 0.
    if (DIR* probe = opendir((top + "/locked").c_str())) {
        closedir(probe);
        GTEST_SKIP() << "permission bits do not stop this process (root with CAP_DAC_OVERRIDE; "
                        "the end-to-end test runs sndlift without it)";
    }
    std::vector<std::string> all;
    expectedOrder(top, all);  // the locked directory's contents are not listed
    // The walk finishes and still returns -1, so the result alone does not tell a partial walk
    // from an unusable top; the reports do. The locked directory itself is among the entries, only
    // its contents are absent.
    EXPECT_EQ(walk(top), -1);
    EXPECT_EQ(seenPaths(), all);
    EXPECT_EQ(reported, (std::vector<std::pair<std::string, int>>{{top + "/locked", EACCES}}));
}

TEST_F(TreeWalk, UnusableTopIsReportedWithItsReason) {
    ts::writeFile(tmp / "file", "");
    const std::pair<std::string, int> cases[] = {
        {tmp / "missing", ENOENT}, {tmp / "file", ENOTDIR}, {"/", 0}, {"/..", 0}};
    for (const auto& [dir, error] : cases) {
        SetUp();
        EXPECT_EQ(walk(dir), -1) << dir;
        // Exactly one report is expected, carrying the path as it was passed in.
        EXPECT_EQ(reported, (std::vector<std::pair<std::string, int>>{{dir, error}})) << dir;
    }
}

}  // namespace

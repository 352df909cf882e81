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
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::pair<std::string, int>> seen;
int stopAt = -1;        // callback returns 7 on this call (0-based)
std::string skipName;   // callback asks to skip directories of this name
bool breedFiles = false;  // callback adds a file and a directory beside each file
std::function<void(const std::string& path)> meddle;  // called back for every entry, last
int mostOpen = 0;         // the most descriptors open while the callback ran
bool pathsStable = true;  // false once a test has moved directories the walk is in
int baseSlashes = 0;      // separators in the walked path: depth 1 has one more

std::vector<std::pair<std::string, int>> reported;  // directories the walk could not list
void report(const char* path, int error) { reported.emplace_back(path, error); }

// Descriptors open in this process (they are handed out lowest first).
int openDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
    return n;
}

int record(const WalkEntry& e) {
    const char* path = e.path;
    const int attrib = e.attrib;
    seen.emplace_back(path, attrib);
    // The entry's name is the last component of its path, and it is reached
    // through the directory handle: the very file the path names.
    EXPECT_EQ(fs::path(path).filename().string(), e.name);
    struct stat viaHandle, viaPath;
    EXPECT_EQ(fstatat(e.dir, e.name, &viaHandle, AT_SYMLINK_NOFOLLOW), 0) << path;
    if (pathsStable) {
        EXPECT_EQ(lstat(path, &viaPath), 0) << path;
        EXPECT_EQ(viaHandle.st_ino, viaPath.st_ino) << path;
        EXPECT_EQ(e.isLink, S_ISLNK(viaPath.st_mode)) << path;
    }
    EXPECT_EQ(e.depth, static_cast<int>(std::count(path, path + std::strlen(path), '/')) - baseSlashes) << path;
    if (static_cast<int>(seen.size()) - 1 == stopAt) return 7;
    const std::string p = path;
    if (!skipName.empty() && fs::path(p).filename() == skipName) treeWalkSkipSubtree();
    if (breedFiles && !(attrib & kAttrDirectory)) {
        ts::writeFile(p + ".new", "x");
        ts::makeDirs(p + ".newdir/inner");
        ts::writeFile(p + ".newdir/inner/f", "x");
    }
    mostOpen = std::max(mostOpen, openDescriptors());
    if (meddle) meddle(p);
    return 0;
}

class TreeWalk : public ::testing::Test {
protected:
    void SetUp() override {
        seen.clear();
        reported.clear();
        stopAt = -1;
        skipName.clear();
        breedFiles = false;
        meddle = nullptr;
        mostOpen = 0;
        pathsStable = true;
    }
    std::vector<std::string> seenPaths() const {
        std::vector<std::string> out;
        for (auto& s : seen) out.push_back(s.first);
        return out;
    }
    ts::TempDir tmp;
};

int walk(const std::string& dir) {
    baseSlashes = static_cast<int>(std::count(dir.begin(), dir.end(), '/'));
    return treeWalk(dir, record, report);
}

// Pre-order in listing order, as readdir gives it, computed independently.
// A directory that cannot be listed contributes nothing.
void expectedOrder(const std::string& dir, std::vector<std::string>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path().string());
        if (it->is_directory() && !it->is_symlink()) expectedOrder(it->path().string(), out);
    }
}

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
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    sockPath.copy(addr.sun_path, sockPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(sock);
    fs::create_symlink("plain", top + "/to-plain");
    fs::create_symlink("ro", top + "/.to-ro");
    fs::create_symlink("dir", top + "/to-dir");
    fs::create_symlink("..", top + "/to-parent");
    fs::create_symlink("nowhere", top + "/dangling");
    fs::create_symlink("loop-b", top + "/loop-a");
    fs::create_symlink("loop-a", top + "/loop-b");
    fs::create_symlink("fifo", top + "/to-fifo");
    fs::create_symlink("/dev/null", top + "/to-device");

    ASSERT_EQ(walk(top), 0);
    std::map<std::string, int> got;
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
    const std::vector<std::string> all = seenPaths();
    for (int k = 0; k < static_cast<int>(all.size()); ++k) {
        SetUp();
        stopAt = k;
        EXPECT_EQ(walk(top), 7) << "stop at " << all[k];
        EXPECT_EQ(seenPaths(), std::vector<std::string>(all.begin(), all.begin() + k + 1));
    }
}

TEST_F(TreeWalk, SkippedDirectoryIsReportedButNotEntered) {
    const std::string top = tmp / "top";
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
    for (auto& p : seenPaths()) EXPECT_EQ(p.find(".new"), std::string::npos) << p;
    EXPECT_EQ(seen.size(), 13u);
}

TEST_F(TreeWalk, FailsWithoutCallingBackForUnusableTops) {
    ts::writeFile(tmp / "file", "");
    const std::string cases[] = {"", tmp / "missing", tmp / "file", tmp / "file/", "/", "//", "/.", "/..", "/./"};
    for (const auto& dir : cases) {
        SetUp();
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
    if (DIR* probe = opendir((top + "/locked").c_str())) {
        closedir(probe);
        GTEST_SKIP() << "permission bits do not stop this process (root with CAP_DAC_OVERRIDE; "
                        "the end-to-end test runs sndlift without it)";
    }
    std::vector<std::string> all;
    expectedOrder(top, all);  // the locked directory's contents are not listed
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
        EXPECT_EQ(reported, (std::vector<std::pair<std::string, int>>{{dir, error}})) << dir;
    }
}

// The callback and the report may be lambdas that carry their caller's own
// state; a walk given no report reports nothing, and still fails.
TEST_F(TreeWalk, CallbacksCarryTheirCallersContext) {
    const std::string top = tmp / "top";
    makeTree(top);
    std::vector<std::string> met;
    const std::size_t stopAfter = 4;
    const auto collect = [&met, stopAfter](const WalkEntry& e) {
        met.push_back(e.path);
        return met.size() == stopAfter ? 9 : 0;
    };
    EXPECT_EQ(treeWalk(top, collect), 9);
    std::vector<std::string> want;
    expectedOrder(top, want);
    want.resize(stopAfter);
    EXPECT_EQ(met, want);

    std::vector<std::pair<std::string, int>> mine;
    const auto note = [&mine](const char* path, int error) { mine.emplace_back(path, error); };
    const std::string missing = tmp / "missing";
    EXPECT_EQ(treeWalk(missing, collect, note), -1);
    EXPECT_EQ(mine, (std::vector<std::pair<std::string, int>>{{missing, ENOENT}}));
    EXPECT_EQ(treeWalk(missing, collect), -1);
    EXPECT_EQ(treeWalk("/", collect, nullptr), -1);
    EXPECT_TRUE(reported.empty());  // nothing went to the fixture's report
    EXPECT_EQ(met.size(), stopAfter);
}

// The name of the chain's directory at `level`, and of the file in it,
// each after a separator.
std::string chainName(const char* prefix, int level) {
    std::string name = "/";
    name += prefix;
    name += std::to_string(level);
    return name;
}

// A chain of `levels` directories c1/c2/... below `top`, each holding a
// file; returns the path of the deepest.
std::string makeChain(const std::string& top, int levels) {
    std::string dir = top;
    for (int i = 1; i <= levels; ++i) {
        dir += chainName("c", i);
        ts::makeDirs(dir);
        ts::writeFile(dir + chainName("f", i), "");
    }
    return dir;
}

std::string chainPath(const std::string& top, int level) {
    std::string dir = top;
    for (int i = 1; i <= level; ++i) dir += chainName("c", i);
    return dir;
}

FileId idOfPath(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileId idOfHandle(DirHandle dir) {
    struct stat st {};
    EXPECT_EQ(fstat(dir, &st), 0);
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

constexpr int kChain = 3 * static_cast<int>(DirectoryTrail::kHeldDirectories);

TEST_F(TreeWalk, DeepTreesAreWalkedInOrderWithABoundedNumberOfDescriptors) {
    const std::string top = tmp / "top";
    makeChain(top, kChain);
    ts::makeDirs(chainPath(top, 20) + "/side/deeper");
    ts::writeFile(chainPath(top, 20) + "/side/deeper/g", "");
    const int before = openDescriptors();
    ASSERT_EQ(walk(top), 0);
    std::vector<std::string> want;
    expectedOrder(top, want);
    EXPECT_EQ(seenPaths(), want);
    EXPECT_EQ(seen.size(), 2u * kChain + 3);
    // The top, the nearest directories, and one for the listing at most.
    EXPECT_LE(mostOpen, before + 1 + static_cast<int>(DirectoryTrail::kHeldDirectories) + 1);
    EXPECT_EQ(openDescriptors(), before);
}

// A trail down a chain and back: at every level on the way up the current
// directory is the one entered on the way down, and no more directories
// are open than the trail holds.
TEST_F(TreeWalk, TrailComesBackUpThroughTheVeryDirectoriesItEntered) {
    const std::string top = tmp / "top";
    makeChain(top, kChain);
    const int before = openDescriptors();
    const int start = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(start, 0);
    {
        DirectoryTrail trail(start);
        std::vector<FileId> ids{idOfPath(top)};
        for (int i = 1; i <= kChain; ++i) {
            ASSERT_TRUE(trail.enter(chainName("c", i).substr(1))) << i;
            ids.push_back(idOfPath(chainPath(top, i)));
            EXPECT_EQ(idOfHandle(trail.current()), ids.back()) << i;
            EXPECT_LE(openDescriptors(), before + 1 + static_cast<int>(DirectoryTrail::kHeldDirectories)) << i;
        }
        EXPECT_TRUE(trail.passesThrough(ids[1]));
        EXPECT_FALSE(trail.revisits());
        for (int i = kChain - 1; i >= 0; --i) {
            ASSERT_TRUE(trail.leave()) << i;
            EXPECT_EQ(trail.depth(), static_cast<std::size_t>(i));
            EXPECT_EQ(idOfHandle(trail.current()), ids[i]) << i;
        }
        // A directory that is not there: the trail goes one level down all
        // the same, out of reach, and comes back.
        EXPECT_FALSE(trail.enter("nothing"));
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(trail.current(), -1);
        EXPECT_FALSE(trail.enter("c1"));
        EXPECT_TRUE(trail.leave() == false && trail.leave());
        EXPECT_EQ(trail.current(), start);
    }
    close(start);
    EXPECT_EQ(openDescriptors(), before);
}

// While the trail is at the bottom of the chain, one directory on it is
// moved or replaced. Coming back up, every directory the trail gives is
// one that it entered, never the decoy put in its place.
TEST_F(TreeWalk, TrailNeverTakesAMovedOrReplacedDirectoryForTheOneItEntered) {
    enum Change { MovedAway, LinkWithChildMoved, OtherDirectoryWithChildMoved, LinkOnly };
    struct Case {
        const char* what;
        int level;       // of the directory changed
        Change change;
        int outOfReach;  // the level the trail cannot come back to, 0 for none
    } cases[] = {
        // Moved with everything below it: the trail follows it, as an open
        // directory would, and finds the one above where it was.
        {"moved away, held", kChain - 3, MovedAway, 0},
        {"moved away, let go", 5, MovedAway, 0},
        // Its own child moved elsewhere too, so that only its name leads
        // back to it, and the name now leads to a decoy. One still held is
        // the directory itself, wherever it went.
        {"a link to a decoy, child moved, held", kChain - 3, LinkWithChildMoved, 0},
        {"a link to a decoy, child moved, let go", 5, LinkWithChildMoved, 5},
        {"another directory, child moved", 5, OtherDirectoryWithChildMoved, 5},
        // The child still leads back to the directory, wherever it is.
        {"a link to a decoy, child in place", 5, LinkOnly, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts::TempDir dir;
        const std::string top = dir / "top";
        makeChain(top, kChain);
        const std::string decoy = dir / "decoy";
        makeChain(decoy, kChain);  // the same names, other directories
        const int start = open(top.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(start, 0);
        std::vector<FileId> ids{idOfPath(top)};
        {
            DirectoryTrail trail(start);
            for (int i = 1; i <= kChain; ++i) {
                ASSERT_TRUE(trail.enter(chainName("c", i).substr(1)));
                ids.push_back(idOfPath(chainPath(top, i)));
            }
            const std::string changed = chainPath(top, c.level);
            const std::string child = changed + chainName("c", c.level + 1);
            if (c.change != MovedAway && c.change != LinkOnly) {
                ASSERT_EQ(rename(child.c_str(), (dir / "child").c_str()), 0);
            }
            ASSERT_EQ(rename(changed.c_str(), (dir / "moved").c_str()), 0);
            if (c.change == OtherDirectoryWithChildMoved)
                ts::makeDirs(changed);
            else if (c.change != MovedAway)
                fs::create_directory_symlink(chainPath(decoy, c.level), changed);

            for (int i = kChain - 1; i >= 0; --i) {
                const bool back = trail.leave();
                EXPECT_EQ(back, c.outOfReach == 0 || i != c.outOfReach) << "back at level " << i;
                if (back)
                    EXPECT_EQ(idOfHandle(trail.current()), ids[i]) << "level " << i;
                else
                    EXPECT_EQ(trail.current(), -1) << "level " << i;
            }
        }
        close(start);
    }
}

// The walk meets a directory replaced by a link while it is below it:
// reported once, the rest of it passed over, the decoy never entered, and
// the walk goes on above it.
TEST_F(TreeWalk, DirectoryReplacedWhileTheWalkIsBelowItIsReportedAndLeft) {
    const std::string top = tmp / "top";
    const int level = 5;
    const std::string deepest = makeChain(top, kChain);
    const std::string replaced = chainPath(top, level);
    // Entries the walk meets after the chain, in the replaced directory
    // and above it: the listing order decides which come after.
    ts::makeDirs(replaced + "/later");
    ts::makeDirs(chainPath(top, level - 1) + "/above");
    ts::writeFile(chainPath(top, level - 1) + "/above/kept", "");
    makeChain(tmp / "decoy", kChain);
    ts::writeFile(chainPath(tmp / "decoy", level) + "/decoy-file", "");
    meddle = [&](const std::string& path) {
        if (path != deepest + chainName("f", kChain)) return;
        const std::string child = replaced + chainName("c", level + 1);
        ASSERT_EQ(rename(child.c_str(), (tmp / "child").c_str()), 0);
        ASSERT_EQ(rename(replaced.c_str(), (tmp / "moved").c_str()), 0);
        fs::create_directory_symlink(chainPath(tmp / "decoy", level), replaced);
        pathsStable = false;
    };
    std::vector<std::string> before;
    expectedOrder(top, before);
    EXPECT_EQ(walk(top), -1);
    EXPECT_EQ(reported, (std::vector<std::pair<std::string, int>>{{replaced, kWalkDirectoryMoved}}));
    // Everything in listing order up to the change; then what the listings
    // held below it (in the moved directories) and above the replaced one,
    // but nothing more of the replaced one itself, and nothing of the decoy.
    const std::vector<std::string> got = seenPaths();
    const auto last = std::find(got.begin(), got.end(), deepest + chainName("f", kChain));
    ASSERT_NE(last, got.end());
    EXPECT_EQ(std::vector<std::string>(got.begin(), last + 1),
              std::vector<std::string>(before.begin(), before.begin() + (last - got.begin()) + 1));
    EXPECT_NE(std::find(got.begin(), got.end(), chainPath(top, level - 1) + "/above/kept"), got.end());
    for (auto it = last + 1; it != got.end(); ++it) {
        EXPECT_EQ(it->find("decoy"), std::string::npos) << *it;
        const bool inReplaced = it->rfind(replaced + "/", 0) == 0 && it->find('/', replaced.size() + 1) == std::string::npos;
        EXPECT_FALSE(inReplaced) << *it << " was met after its directory was replaced";
    }
}

}  // namespace

// The platform layer on Windows (built into the Windows unit tests only):
// the walk's DOS attributes from the file system, drive roots refused,
// file identity whatever the spelling, names beyond 260 characters and
// outside ASCII, an open input renamed, outputs completed by a rename,
// the program's name, the DOS path rules.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "test_support.h"

namespace {

// These tests run the platform functions on real files: each builds a small tree in a temporary
// directory, makes the calls and compares the outcome with what is on disk. The walk tests go
// through walk(), which hands treeWalk two plain callbacks; what these gather lands in the globals
// walked and reports, emptied at the start of each walk, so a test reads reports before it walks
// again. The file tests mostly follow one file through several calls, by path, by directory handle
// and by open stream, and expect the same identity or bytes from each.
std::wstring wide(const std::string& utf8) { return ts::u8path(utf8).wstring(); }

// What a walk met: entry paths with their attribute bits, in no order.
std::set<std::pair<std::string, int>> walked;
// Returns 0 for every entry; the tests that compare a whole tree rely on the walk going on after
// it.
int collect(const WalkEntry& e) {
    walked.insert({e.path, e.attrib});
    return 0;
}
std::vector<std::pair<std::string, int>> reports;
void report(const char* path, int error) { reports.push_back({path, error}); }

// The set is returned as a copy, so a caller can loop over it directly while the global is reused.
// The result is stored before the caller's loop body first runs.
std::set<std::pair<std::string, int>> walk(const std::string& dir, int* result = nullptr) {
    walked.clear();
    reports.clear();
    const int r = treeWalk(dir, collect, report);
    if (result) *result = r;
    return walked;
}

TEST(Win32Walk, AttributesComeFromTheFileSystem) {
    ts::TempDir dir;
    const std::string top = dir / "top";
    ts::makeDirs(top + "/sub");
    for (const char* f : {"plain.sph", "ro.sph", "hidden.sph", "system.sph", "sub/inner.sph"})
        ts::writeFile(top + "/" + f, "x");
    // Attributes are set once the files have their contents, since a read-only file can no longer
    // be opened for writing.
    ASSERT_TRUE(SetFileAttributesW(wide(top + "/ro.sph").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(wide(top + "/hidden.sph").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(wide(top + "/system.sph").c_str(), FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(SetFileAttributesW(wide(top + "/plain.sph").c_str(), FILE_ATTRIBUTE_ARCHIVE));
    // FILE_ATTRIBUTE_NORMAL has a meaning only when used alone: it clears the other settable bits,
    // which gives inner.sph the expected value 0.
    ASSERT_TRUE(SetFileAttributesW(wide(top + "/sub/inner.sph").c_str(), FILE_ATTRIBUTE_NORMAL));
    int r = -2;
    // The archive bit says only whether a backup has been made (Wine sets
    // it on every file); the rest is compared.
    std::set<std::pair<std::string, int>> got;
    // Masking drops the archive bit from both sides of the comparison: a file that is read-only
    // and archived counts as kAttrReadOnly alone.
    for (const auto& [path, attrib] : walk(top, &r)) got.insert({path, attrib & ~kAttrArchive});
    EXPECT_EQ(r, 0);
    // Entries are joined with '\'. (Names with a leading dot are left out:
    // Wine marks them hidden, Windows does not.)
    const std::set<std::pair<std::string, int>> want{
        {top + "\\plain.sph", 0},   {top + "\\ro.sph", kAttrReadOnly}, {top + "\\hidden.sph", kAttrHidden},
        {top + "\\system.sph", kAttrSystem},   {top + "\\sub", kAttrDirectory},   {top + "\\sub\\inner.sph", 0},
    };
    // Comparing whole sets catches a missing entry and an extra one alike. The directory sub is an
    // entry of its own, while top, where the walk starts, is not.
    EXPECT_EQ(got, want);
    // Windows refuses to delete a read-only file, so the attribute is taken off before the
    // temporary directory goes out of scope.
    SetFileAttributesW(wide(top + "/ro.sph").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32Walk, TheRootOfADriveIsRefusedHoweverSpelled) {
    // The spellings reach a root by different ways: a lone slash means the root of the current
    // drive, "C:\Windows\.." climbs back to it, and the last carries the prefix for
    // extended-length paths.
    for (const char* root : {"C:\\", "C:/", "c:\\.", "/", "\\", "C:\\Windows\\..", "\\\\?\\C:\\"}) {
        SCOPED_TRACE(root);
        int r = 0;
        EXPECT_TRUE(walk(root, &r).empty());
        EXPECT_EQ(r, -1);
        // Stops the test here on any other count, because the next line reads the first report.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].second, 0) << "reported as the root, not as a system error";
    }
}

TEST(Win32Walk, BackslashesAndSlashesNameTheSameTree) {
    ts::TempDir dir;
    ts::makeDirs(dir / "a/b");
    ts::writeFile(dir / "a/b/x.sph", "x");
    std::string back = dir.path() + "\\a";
    // The temporary directory's own path may hold slashes, so all are turned; the expected paths
    // below can then be built from this string.
    for (char& c : back)
        if (c == '/') c = '\\';
    std::set<std::string> paths;
    for (const auto& [path, attrib] : walk(back)) paths.insert(path);
    // Entry paths begin with the starting directory as the caller spelled it.
    EXPECT_EQ(paths, (std::set<std::string>{back + "\\b", back + "\\b\\x.sph"}));
}

TEST(Win32Files, IdentityDoesNotDependOnTheSpelling) {
    ts::TempDir dir;
    ts::makeDirs(dir / "Sub");
    ts::writeFile(dir / "Sub/File.sph", "x");
    ts::writeFile(dir / "Sub/other.sph", "x");
    FileId a{}, b{}, c{}, d{}, cwd{}, dot{};
    ASSERT_TRUE(fileIdAt(kWorkingDirectory, dir / "Sub/File.sph", a));
    // Differs from the first path in letter case, in its separators and by an added "." component,
    // yet names the same file.
    std::string other = dir.path() + "\\SUB\\.\\file.SPH";
    ASSERT_TRUE(fileIdAt(kWorkingDirectory, other, b));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(fileIdAt(kWorkingDirectory, dir / "Sub/other.sph", c));
    EXPECT_NE(a, c);
    ASSERT_TRUE(fileIdAt(kWorkingDirectory, dir / "Sub", d));
    EXPECT_NE(a, d);
    // The same through an open stream.
    int error = 0;
    // Opened by the second spelling and compared with the identity taken by the first, which ties
    // path and stream together.
    std::FILE* fp = openInputAt(kWorkingDirectory, other, true, error);
    ASSERT_NE(fp, nullptr) << error;
    FileId viaStream{};
    ASSERT_TRUE(fileIdOf(fp, viaStream));
    EXPECT_EQ(viaStream, a);
    std::fclose(fp);
    std::string here;
    ASSERT_TRUE(workingDirectory(here));
    ASSERT_TRUE(fileIdAt(kWorkingDirectory, here, cwd));
    ASSERT_TRUE(fileIdAt(kWorkingDirectory, ".", dot));
    EXPECT_EQ(cwd, dot);
    bool nothing = false;
    // The flag starts false, so a true value was set by the call: it tells an absent name from a
    // lookup that failed for another reason.
    EXPECT_FALSE(fileIdAt(kWorkingDirectory, dir / "absent.sph", b, &nothing));
    EXPECT_TRUE(nothing);
}

TEST(Win32Files, AnOpenInputCanBeRenamedButNothingIsReplaced) {
    ts::TempDir dir;
    ts::writeFile(dir / "x.wav", "NIST_1A data");
    ts::writeFile(dir / "taken.sph", "keep");
    int error = 0;
    std::FILE* fp = openInputAt(kWorkingDirectory, dir / "x.wav", true, error);
    ASSERT_NE(fp, nullptr) << error;
    // The refused rename must leave both names alone: taken.sph keeps its contents, and x.wav has
    // to be there for the next rename.
    EXPECT_FALSE(renameNoReplaceAt(kWorkingDirectory, dir / "x.wav", dir / "taken.sph"));
    EXPECT_EQ(ts::readFile(dir / "taken.sph"), "keep");
    EXPECT_TRUE(renameNoReplaceAt(kWorkingDirectory, dir / "x.wav", dir / "x.sph"));
    char buf[8] = {};
    // Seven bytes go into a zeroed buffer of eight, so the last stays zero and ends the string
    // compared below.
    EXPECT_EQ(std::fread(buf, 1, 7, fp), 7u) << "the open stream reads on after the rename";
    EXPECT_EQ(std::string(buf), "NIST_1A");
    std::fclose(fp);
    EXPECT_FALSE(ts::exists(dir / "x.wav"));
    EXPECT_EQ(ts::readFile(dir / "x.sph"), "NIST_1A data");
}

TEST(Win32Files, OutputsReplaceWhatWasThereOnlyWhenComplete) {
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "discard");
        ts::TempDir dir;
        ts::writeFile(dir / "out.wav", "earlier");
        PendingOutput out;
        int error = 0;
        ASSERT_TRUE(beginOutput(kWorkingDirectory, dir / "out.wav", out, error)) << error;
        EXPECT_EQ(out.kind, PendingOutput::Named);
        ASSERT_GE(std::fputs("new data", out.fp), 0);
        // Pushes the bytes out of the stream's buffer. Without it, the next check could pass
        // merely because nothing had been written yet.
        ASSERT_EQ(std::fflush(out.fp), 0);
        EXPECT_EQ(ts::readFile(dir / "out.wav"), "earlier");
        if (commit) {
            FileStamp id{}, there{};
            ASSERT_TRUE(commitOutput(out, id, error)) << error;
            EXPECT_EQ(ts::readFile(dir / "out.wav"), "new data");
            // The stamp is taken again by name and must equal the one commitOutput gave back, so a
            // caller can later recognise its own output.
            ASSERT_TRUE(fileStampAt(kWorkingDirectory, dir / "out.wav", there));
            EXPECT_EQ(there, id);
        } else {
            discardOutput(out);
            EXPECT_EQ(ts::readFile(dir / "out.wav"), "earlier");
        }
        EXPECT_EQ(ts::listTree(dir.path()), (std::vector<std::string>{"out.wav"})) << "no temporary file is left";
    }
    ts::TempDir dir;
    // A directory under the output's name is refused at the beginning, before any data is written.
    ts::makeDirs(dir / "taken.wav");
    PendingOutput out;
    int error = 0;
    EXPECT_FALSE(beginOutput(kWorkingDirectory, dir / "taken.wav", out, error));
    EXPECT_EQ(error, EISDIR);
}

// Names outside ASCII and paths beyond MAX_PATH (260) through every call.
TEST(Win32Files, LongAndUnicodePaths) {
    ts::TempDir dir;
    std::string deep = dir.path();
    // Six levels of 60 characters and a separator add 366 to the temporary path, well past 260,
    // while each single name stays within the 255 a file system allows.
    const std::string component(60, 'd');
    DirHandle parent = openDirectoryAt(kWorkingDirectory, deep);
    ASSERT_GE(parent, 0);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(makeDirectoryAt(parent, component)) << i;
        const DirHandle next = openDirectoryAt(parent, component);
        ASSERT_GE(next, 0) << i;
        // The parent is let go only once its child is open, since the child is opened relative to
        // it. Every call in the loop thus gets a short name, however long the full path grows.
        closeDirectory(parent);
        parent = next;
        deep += "/" + component;
    }
    ASSERT_GT(deep.size(), 300u);
    // The name holds UTF-8 sequences of two, three and four bytes; the last needs a surrogate pair
    // in UTF-16.
    const std::string name = "\xc3\xa9t\xc3\xa9-\xe2\x9c\x93-\xf0\x9f\x8e\xa4.sph";  // "été-✓-🎤.sph"
    PendingOutput out;
    int error = 0;
    ASSERT_TRUE(beginOutput(parent, name, out, error)) << error;
    std::fputs("NIST_1A", out.fp);
    FileStamp id{};
    ASSERT_TRUE(commitOutput(out, id, error)) << error;
    EXPECT_TRUE(fileStartsWith(parent, name, "NIST_1A"));
    EXPECT_EQ(entryKindAt(parent, name), EntryKind::Other);
    closeDirectory(parent);

    // The file made through a directory handle is now opened by its full path, so both ways of
    // naming are tried on it.
    std::FILE* fp = openInputAt(kWorkingDirectory, deep + "/" + name, true, error);
    ASSERT_NE(fp, nullptr) << error;
    EXPECT_EQ(regularFileSize(fp), 7);
    std::fclose(fp);
    std::string walkedName;
    for (const auto& [path, attrib] : walk(dir.path()))
        if (!(attrib & kAttrDirectory)) walkedName = path;
    std::string want = deep + "/" + name;
    // Starts after the temporary directory's path, because the walk keeps that part as given and
    // only joins what it adds with '\'.
    for (size_t i = dir.path().size(); i < want.size(); ++i)
        if (want[i] == '/') want[i] = '\\';
    EXPECT_EQ(walkedName, want);
}

// The mirror's trail of directories beyond the number it holds: coming
// back up, each directory let go is opened again as itself, from its
// child's path. (An open directory below them keeps them from being
// renamed meanwhile.)
TEST(Win32Files, TrailComesBackUpThroughTheDirectoriesItEntered) {
    ts::TempDir dir;
    // More than twice the number held, so the way back up must pass many directories whose handles
    // were let go.
    const int levels = 2 * static_cast<int>(DirectoryTrail::kHeldDirectories) + 3;
    const DirHandle start = openDirectoryAt(kWorkingDirectory, dir.path());
    ASSERT_GE(start, 0);
    {
        // The inner block ends the trail before the starting handle is closed.
        DirectoryTrail trail(start);
        // ids[i] is the directory reached after i enters; ids[0] is the start.
        std::vector<FileId> ids(1);
        ASSERT_TRUE(fileIdAt(start, ".", ids[0]));
        for (int i = 1; i <= levels; ++i) {
            ASSERT_TRUE(makeDirectoryAt(trail.current(), "d")) << i;
            ASSERT_TRUE(trail.enter("d")) << i;
            ids.emplace_back();
            ASSERT_TRUE(fileIdAt(trail.current(), ".", ids.back())) << i;
        }
        // The first leave() goes from depth levels to levels - 1, hence the starting index; the
        // last one arrives at the start, ids[0].
        for (int i = levels - 1; i >= 0; --i) {
            ASSERT_TRUE(trail.leave()) << i;
            FileId id;
            ASSERT_TRUE(fileIdAt(trail.current(), ".", id)) << i;
            EXPECT_EQ(id, ids[i]) << i;
        }
    }
    closeDirectory(start);
}

TEST(Win32Host, ProgramNameAndPathRules) {
    // The directory ends at a slash, a backslash or a drive's colon, and the extension is dropped
    // in either case of letters. A name that is nothing but ".exe" stays, as dropping it would
    // leave nothing.
    const std::pair<const char*, const char*> names[] = {
        {"C:\\tools\\sndlift.exe", "sndlift"}, {"sndlift.EXE", "sndlift"}, {"bin/sndlift-cat.exe", "sndlift-cat"},
        {"D:sndlift.exe", "sndlift"},         {"sndlift", "sndlift"},     {".exe", ".exe"},
    };
    for (const auto& [argv0, shown] : names) EXPECT_EQ(programName(argv0), shown) << argv0;

    const struct {
        const char* path;
        bool absolute;
        // Index of the first character after the last separator or drive colon: 8 in
        // "C:\data\x.sph", 2 in "C:x.sph".
        size_t nameAt;
        // "C:." and "C:\" are kept apart because they differ in DOS rules: the first is the
        // current directory of drive C, the second its root.
        const char* dir;
    } paths[] = {
        {"C:\\data\\x.sph", true, 8, "C:\\data"}, {"C:x.sph", true, 2, "C:."},       {"\\x.sph", true, 1, "\\"},
        {"data/x.sph", false, 5, "data"},         {"a\\b/c.sph", false, 4, "a\\b"},  {"x.sph", false, 0, "."},
        {"C:\\x.sph", true, 3, "C:\\"},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(isAbsolutePath(p.path), p.absolute);
        EXPECT_EQ(pathNameStart(p.path), p.nameAt);
        EXPECT_EQ(pathDirectory(p.path), p.dir);
    }
    std::string cwd;
    ASSERT_TRUE(workingDirectory(cwd));
    std::string shouted = cwd;
    // toupper takes values of unsigned char; a negative char from a name outside ASCII would be
    // out of its range without the inner cast.
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(namesWorkingDirectory(shouted, cwd));
    EXPECT_TRUE(namesWorkingDirectory(cwd + "\\", cwd));
    EXPECT_FALSE(namesWorkingDirectory(cwd + "\\sub", cwd));
}

}  // namespace

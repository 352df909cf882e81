// Helpers for the tests: running the built binary, temporary directories,
// file builders for SPHERE inputs and WAV outputs, optional peer tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ts {

// True in a build under AddressSanitizer: its shadow memory needs more
// address space than any `ulimit -v` a test sets, so such tests skip.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// True in a build under ThreadSanitizer, where every thread step runs many
// times slower: stress tests run fewer rounds there.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif
#else
inline constexpr bool kThreadSanitized = false;
#endif

std::string binPath();       // the built sndlift (or the one under test)
std::string hostBinPath();   // the sndlift of this build, for comparisons with the one under test
std::string catBinPath();    // the built sndlift-cat
std::string fixturesDir();   // tests/fixtures/
std::string samplesDir();    // the project's own samples/

struct RunResult {
    std::string out;   // standard output
    std::string err;   // standard error
    int status = -1;   // exit status, or 128 + signal number
    std::string rawOut;  // standard output as the program wrote it (out turns a
                         // Windows program's CR LF and '\\' into LF and '/')
};

// Runs a program with `args` (argv[0] included) in directory `cwd`.
// `setup` lines are run by /bin/sh before exec (for ulimit, trap and the like).
RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& shellPrefix = "");

// Runs sndlift with the given arguments (argv[0] is the binary's path).
RunResult runSndlift(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& shellPrefix = "");

// A fresh directory removed (with everything below it) on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Paths are UTF-8 on every host (u8path makes a std::filesystem path of one).
std::filesystem::path u8path(const std::string& utf8);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
void makeDirs(const std::string& path);
// Sorted relative paths of everything below `dir` (directories end in '/').
std::vector<std::string> listTree(const std::string& dir);

// Trees deeper than any path can name (POSIX hosts only): every directory
// is reached by name from the one above it, with at most two descriptors
// open. A chain is `levels` directories named `link` below `root`, each
// holding the files `filesAt(depth)` gives (depth 0: root itself).
struct DeepFile {
    std::string name, bytes;
};
void makeDeepChain(const std::string& root, int levels, const std::string& link,
                   std::vector<DeepFile> (*filesAt)(int depth));
// The contents of `name` at `depth` levels of `link` below `root`; empty
// with `found` false when there is none.
std::string readDeepFile(const std::string& root, int depth, const std::string& link, const std::string& name,
                         bool& found);
// Removes `path` and everything below it, however deep.
void removeDeepTree(const std::string& path);
// A shell prefix for runProgram that lowers the limit on open descriptors.
std::string descriptorLimit(int n);

// A SPHERE header of `hdrlen` bytes holding `fields` (one per line, e.g.
// "channel_count -i 2"), padded with blanks after "end_head".
std::string sphereHeader(const std::vector<std::string>& fields, int hdrlen = 1024);
std::string sphereFile(const std::vector<std::string>& fields, const std::string& data,
                       int hdrlen = 1024);

// Little helpers for sample data.
std::string le16(const std::vector<int>& samples);
std::string be16(const std::vector<int>& samples);
uint32_t getLE32(const std::string& s, size_t at);
uint16_t getLE16(const std::string& s, size_t at);

// A tree of many small files below `root`: `dirs` directories d0, d1, ...
// of `perDir` files each, nine in ten SPHERE files f<i>.sph (16-bit mono,
// samples that name their directory and file, so that no output can pass
// for another's), one in ten plain files p<i>.txt.
void makeSmallFileTree(const std::string& root, int dirs, int perDir);
// Checks that `out` holds the mirror of that tree and nothing else: every
// SPHERE file's WAV output whole and right, every plain file as it was, no
// other entry (no temporary file left behind).
void expectSmallFileTreeMirror(const std::string& out, int dirs, int perDir);
// Removes everything below `dir` in one pass (TempDir's removal, made for
// trees whose permissions tests take away, walks a tree three times over).
void emptyDirectory(const std::string& dir);

// The rows of a --report file, each split at its tabs (cells left escaped).
std::vector<std::vector<std::string>> reportRows(const std::string& text);

// Shell lines for runProgram's prefix that run the program with a file size
// limit of `blocks` 512-byte blocks (SIGXFSZ ignored, so that a write falls
// short with EFBIG), its standard output going through a pipe to a helper
// started before the limit, so that the lines themselves are not cut off.
std::string fileLimitShell(int blocks);

// sndlift started in the background (POSIX hosts), its standard streams on
// /dev/null; killed when it is dropped still running.
class BackgroundRun {
public:
    BackgroundRun(const std::vector<std::string>& args, const std::string& cwd);
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;
    // Bytes the process has written so far (all descriptors and threads);
    // -1 once it has ended.
    long long written();
    bool ended();
    // The exit status as a shell gives it (128 + signal number for a signal).
    int wait();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int status_ = 0;
    bool done_ = false;
};

// Peers used as black boxes (sox, ffmpeg, python3, ...), looked up on PATH.
// A test that needs a missing one is skipped with the line "<tool> not
// found" locally, and fails under CI=true, where every peer is installed
// (scripts/install_deps.sh test).
bool haveTool(const std::string& name);
bool inCI();

// The programs under test are Windows programs: the unit tests of the
// Windows build, or the end-to-end suite run against the .exe files
// (SNDLIFT_TEST_LAUNCHER names Wine then).
bool windowsTarget();

}  // namespace ts

// Tests of behaviour that only one kind of host has (path rules, links,
// FIFOs, signals, DOS attributes) are skipped on the other with the reason.
#define POSIX_HOST_ONLY(why)                                              \
    do {                                                                  \
        if (ts::windowsTarget()) GTEST_SKIP() << "POSIX hosts only: " << (why); \
    } while (0)
#define WINDOWS_HOST_ONLY(why)                                              \
    do {                                                                    \
        if (!ts::windowsTarget()) GTEST_SKIP() << "Windows hosts only: " << (why); \
    } while (0)

#define REQUIRE_TOOL(name)                                                           \
    do {                                                                             \
        if (!ts::haveTool(name)) {                                                   \
            if (ts::inCI()) FAIL() << (name) << " not found (required under CI=true)"; \
            GTEST_SKIP() << (name) << " not found";                                  \
        }                                                                            \
    } while (0)

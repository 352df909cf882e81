// Host services of a POSIX system: the command line as it came, file
// identity from device and inode, directories relative to descriptors, the
// working directory, glob(3) for wild-cards.
#include <fcntl.h>
#include <glob.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"
#include "platform/host.h"

namespace {
FileId idOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}
}  // namespace

std::vector<std::string> commandLineWords(int argc, char** argv) { return {argv, argv + argc}; }

std::string programName(const std::string& argv0) { return argv0.substr(pathNameStart(argv0)); }

bool fileIdOf(std::FILE* fp, FileId& id) {
    struct stat st;
    if (fstat(fileno(fp), &st) != 0) return false;
    id = idOf(st);
    return true;
}

// -1 stands for both a failed look-up and something other than a regular file, so 0 means an empty
// regular file.
long long regularFileSize(std::FILE* fp) {
    struct stat st;
    if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

long long streamPosition(std::FILE* fp) { return static_cast<long long>(ftello(fp)); }

bool seekStream(std::FILE* fp, long long offset) { return fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0; }

bool workingDirectory(std::string& path) {
    // getcwd reports ERANGE when the path and its terminator do not fit; the buffer then grows
    // from 256 to 512, 1024 and so on. Any other error ends the search.
    std::string buf(256, '\0');
    for (;;) {
        if (getcwd(buf.data(), buf.size())) {
            // Copied as a C string, so the unused zeros at the end of the buffer stay out of the
            // path.
            path = buf.c_str();
            return true;
        }
        if (errno != ERANGE) return false;
        buf.resize(buf.size() * 2);
    }
}

// Looks at the name itself, so a link is reported as Link even when its target is missing. Any
// failed look-up counts as Nothing.
EntryKind entryKindAt(DirHandle dir, const std::string& name) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Nothing;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    return S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::Other;
}

bool fileModeOf(std::FILE* fp, FileMode& mode) {
    struct stat st;
    if (fstat(fileno(fp), &st) != 0) return false;
    mode = st.st_mode & 0777;
    return true;
}

// Follows links, unlike entryKindAt: the bits are those of the target.
bool fileModeAt(DirHandle dir, const std::string& name, FileMode& mode) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, 0) != 0) return false;
    mode = st.st_mode & 0777;
    return true;
}

// The owner's bits are added so that the directory can be filled whatever mode was asked for: 0555
// is requested as 0755, less the umask. settleDirectoryMode takes the extra bits away again, so it
// belongs after the filling.
bool makeDirectoryAt(DirHandle dir, const std::string& name, FileMode mode) {
    return mkdirat(dir, name.c_str(), (mode & 0777) | S_IRWXU) == 0;
}

// fchmod does not apply the umask, so it is taken off by hand: 0555 under a umask of 027 becomes
// 0550.
void settleDirectoryMode(DirHandle dir, FileMode mode) {
    // Made with every owner bit: only a mode without some of them changes.
    if ((mode & S_IRWXU) != S_IRWXU) fchmod(dir, mode & 0777 & ~host::umaskBits());
}

DirHandle openDirectoryAt(DirHandle dir, const std::string& name) {
    return openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Skips the -1 of a failed open and also kWorkingDirectory, which is negative and not a real
// descriptor.
void closeDirectory(DirHandle dir) {
    if (dir >= 0) close(dir);
}

bool isRegularFileAt(DirHandle dir, const std::string& name, bool followLink) {
    struct stat st;
    return fstatat(dir, name.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool removeEmptyDirectoryAt(DirHandle dir, const std::string& name) {
    return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

// kWorkingDirectory is tested first, since the check for negative values would otherwise turn it
// into a failure. Other results are new descriptors that need their own closeDirectory, though
// they share the read position with the original.
DirHandle duplicateDirectory(DirHandle dir) {
    if (dir == kWorkingDirectory) return dir;
    return dir < 0 ? -1 : fcntl(dir, F_DUPFD_CLOEXEC, 0);
}

// Descriptors are the kernel's, and outputs are unnamed files (or wait for
// the run's thread): nothing is shared but what the kernel keeps apart.
bool filesInParallel() { return true; }

// The soft limit, or 1048576 when it is unlimited or cannot be read.
std::size_t openFilesLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

DirHandle openParentDirectory(DirHandle dir) { return openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

namespace host {

// The umask can only be read by setting it, so it is 0 for a moment, and a file created by another
// thread just then would escape it. The static runs this once; later changes of the umask go
// unseen.
unsigned umaskBits() {
    static const unsigned bits = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<unsigned>(mask);
    }();
    return bits;
}

// lstat makes a link that leads nowhere count as existing.
bool pathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool hasWildcard(const std::string& word) { return word.find_first_of("*?[") != std::string::npos; }

// The matches come in no particular order, and no match or a failed glob gives an empty list. They
// are copied out because globfree releases the strings.
std::vector<std::string> wildcardMatches(const std::string& pattern) {
    glob_t g{};
    std::vector<std::string> matches;
    if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i) matches.emplace_back(g.gl_pathv[i]);
    globfree(&g);
    return matches;
}

}  // namespace host

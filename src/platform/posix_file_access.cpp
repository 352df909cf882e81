// Files opened relative to directory descriptors, and outputs written under
// a temporary name that take their final name only when complete.
//
// An output is written to an unnamed file (O_TMPFILE) in its directory and
// linked under its final name when complete. Where the file system has no
// unnamed files, it is written under a temporary name instead
// (temporaryNameFor: hidden, unique to this process, and recognisable by
// isTemporaryName, should a killed or concurrent run leave one). The same kind of name
// serves for a moment when an unnamed file must replace an existing one.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"
#include "platform/host.h"

const DirHandle kWorkingDirectory = AT_FDCWD;

namespace {

// The pending temporary file, as the exit and signal handlers read it. The
// name is complete before `pendingActive` is set, and `pendingActive` is
// cleared before the name changes, so a handler never reads a name in the
// middle of a change.
volatile sig_atomic_t pendingActive = 0;
int pendingDir = AT_FDCWD;
char* pendingName = nullptr;
size_t pendingCapacity = 0;

void removePending() {
    if (pendingActive) {
        pendingActive = 0;
        unlinkat(pendingDir, pendingName, 0);
    }
}

bool registerPending(DirHandle dir, const std::string& name) {
    pendingActive = 0;
    if (name.size() + 1 > pendingCapacity) {
        char* grown = static_cast<char*>(std::realloc(pendingName, name.size() + 1));
        if (!grown) return false;
        pendingName = grown;
        pendingCapacity = name.size() + 1;
    }
    std::memcpy(pendingName, name.c_str(), name.size() + 1);
    pendingDir = dir;
    pendingActive = 1;
    return true;
}

void onSignal(int sig) {
    removePending();
    // End as the signal would have ended the process without this handler.
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string tempNameFor(const std::string& finalName, unsigned counter, bool link = false) {
    static const unsigned long pid = static_cast<unsigned long>(getpid());
    return temporaryNameFor(finalName, pid, counter, link);
}

}  // namespace

std::FILE* openInputAt(DirHandle dir, const std::string& name, bool followLink, int& error, long long* size) {
    // A name listed as a regular file (followLink false) is opened without
    // waiting, should a FIFO have taken its place since the listing; what
    // is not a regular file is then read as reads of its kind go.
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW | O_NONBLOCK));
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        (!followLink && !S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, O_RDONLY) != 0)) {
        // A directory opens, but holds no bytes to read.
        error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        return nullptr;
    }
    std::FILE* fp = fdopen(fd, "rb");
    if (!fp) {
        error = errno;
        close(fd);
        return nullptr;
    }
    if (size) *size = S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
    return fp;
}

std::FILE* openLogFile(const std::string& name, int& error) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::FILE* fp = fd == -1 ? nullptr : fdopen(fd, "wb");
    if (!fp) {
        error = errno;
        if (fd != -1) close(fd);
    }
    return fp;
}


namespace {

FileStamp stampOf(const struct stat& st) {
    return {{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
            static_cast<std::int64_t>(st.st_size)};
}

}  // namespace

bool fileStampAt(DirHandle dir, const std::string& name, FileStamp& stamp, bool* nothingThere) {
    struct stat st;
    // The name itself first: most outputs are new, and one look-up then
    // tells that nothing at all is there.
    const bool found = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (nothingThere) *nothingThere = !found && errno == ENOENT;
    if (!found || (S_ISLNK(st.st_mode) && fstatat(dir, name.c_str(), &st, 0) != 0)) return false;
    stamp = stampOf(st);
    return true;
}

bool fileStartsWith(DirHandle dir, const std::string& name, const std::string& magic) {
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    bool match = false;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string head(magic.size(), '\0');
        match = pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) && head == magic;
    }
    close(fd);
    return match;
}

bool renameNoReplaceAt(DirHandle dir, const std::string& from, const std::string& to) {
    // One step where the system has it: no other process ever sees the file
    // under both names, or under neither.
#ifdef RENAME_NOREPLACE
    if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // A hard link fails when the new name exists, so the move cannot replace
    // a file that appeared since any check; file systems without hard links
    // get the check and a plain rename.
    if (linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
        if (unlinkat(dir, from.c_str(), 0) == 0) return true;
        unlinkat(dir, to.c_str(), 0);
        return false;
    }
    if (errno == EEXIST) return false;
    struct stat st;
    if (fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    return renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

namespace {

bool openStream(int fd, PendingOutput& out, int& error) {
    out.fp = fdopen(fd, "wb");
    if (out.fp) return true;
    error = errno;
    close(fd);
    return false;
}

// Opens what a name leads to for writing into it directly (a FIFO, a
// device): nothing there claims to be complete, so nothing is replaced.
bool beginDirect(DirHandle dir, const std::string& name, int noFollow, PendingOutput& out, int& error) {
    const int fd = openat(dir, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | noFollow);
    if (fd < 0) {
        error = errno;
        return false;
    }
    out.kind = PendingOutput::Direct;
    return openStream(fd, out, error);
}

// Gives the new file open as `fd` the bits it was not created with.
bool settleMode(int fd, mode_t created, mode_t wanted, PendingOutput& out, int& error) {
    if (created == wanted || fchmod(fd, wanted) == 0) return true;
    error = errno;
    close(fd);
    if (out.kind == PendingOutput::Named) removePending();
    return false;
}

// Whether /proc/self/fd names open descriptors, through which an unnamed
// file can be given a name.
bool canNameUnnamedFiles() {
    static const bool works = access("/proc/self/fd", X_OK) == 0;
    return works;
}

// Creates a named temporary file beside `finalName`.
bool beginNamed(DirHandle dir, PendingOutput& out, int& error) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = tempNameFor(out.finalName, counter++);
        // Registered before it exists, so that no signal can leave it behind.
        if (!registerPending(dir, temp)) {
            error = ENOMEM;
            return false;
        }
        const int fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, out.mode);
        if (fd < 0) {
            error = errno;
            pendingActive = 0;  // not ours: a left-over of an earlier process
            if (error == EEXIST) continue;
            return false;
        }
        out.kind = PendingOutput::Named;
        if (!settleMode(fd, out.mode & ~host::umaskBits(), out.mode, out, error)) return false;
        if (!openStream(fd, out, error)) {
            removePending();
            return false;
        }
        out.tempName = std::move(temp);
        return true;
    }
    error = EEXIST;
    return false;
}

// Links the unnamed file open as `fd` under `name` below `dir`: through the
// descriptor itself where the system allows that to the file's opener,
// else through the descriptor's /proc name.
int linkDescriptor(int fd, DirHandle dir, const char* name) {
    static bool emptyPathWorks = true;
    if (emptyPathWorks) {
        if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != EPERM && errno != ENOENT && errno != EINVAL) return -1;
        emptyPathWorks = false;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW);
}

// Gives the complete unnamed file open as `fd` the final name: linked
// there when the name is free, else linked under a temporary name that is
// then renamed over the file in the way.
bool nameUnnamed(int fd, PendingOutput& out, int& error) {
    if (linkDescriptor(fd, out.dir, out.finalName.c_str()) == 0) return true;
    if (errno != EEXIST || out.keepExisting) {
        error = errno;
        return false;
    }
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = tempNameFor(out.finalName, counter++, true);
        if (!registerPending(out.dir, temp)) {
            error = ENOMEM;
            return false;
        }
        if (linkDescriptor(fd, out.dir, temp.c_str()) != 0) {
            error = errno;
            pendingActive = 0;
            if (error == EEXIST) continue;
            return false;
        }
        if (renameat(out.dir, temp.c_str(), out.dir, out.finalName.c_str()) != 0) {
            error = errno;
            removePending();
            return false;
        }
        pendingActive = 0;
        return true;
    }
    error = EEXIST;
    return false;
}

}  // namespace

bool namesAreExact() { return true; }

int makeSpareOutput(DirHandle dir) {
    return canNameUnnamedFiles() ? openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666) : -1;
}

void dropSpareOutput(int spare) {
    if (spare >= 0) close(spare);
}

bool beginOutput(DirHandle dir, const std::string& finalName, PendingOutput& out, int& error, bool finalAbsent,
                 int spare, FileMode mode, bool unnamedOnly) {
    out = PendingOutput{};
    out.dir = dir;
    out.finalName = finalName;
    const mode_t umaskBits = host::umaskBits();
    mode &= 0777;
    if (spare >= 0 && finalAbsent && pathNameStart(finalName) == 0) {
        // Made as the code below would make it, only earlier.
        out.kind = PendingOutput::Unnamed;
        out.mode = mode & ~umaskBits;
        return settleMode(spare, kNewFileMode & ~umaskBits, out.mode, out, error) && openStream(spare, out, error);
    }
    dropSpareOutput(spare);
    struct stat st;
    const bool found = !finalAbsent && fstatat(dir, finalName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (found && S_ISDIR(st.st_mode)) {
        error = EISDIR;
        return false;
    }
    // A FIFO or a device is a destination, not a file to replace.
    if (found && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
        if (unnamedOnly) {
            error = EAGAIN;
            return false;
        }
        return beginDirect(dir, finalName, O_NOFOLLOW, out, error);
    }
    // Created with `mode`, the umask applies; a replaced file's bits do not widen.
    const mode_t created = mode & ~umaskBits;
    out.mode = found && S_ISREG(st.st_mode) ? mode & st.st_mode & 0777 : created;
    if (canNameUnnamedFiles()) {
        // An unnamed file in the output's directory: nothing to remove
        // whatever ends the process, even a signal that cannot be caught.
        const size_t base = pathNameStart(finalName);
        const std::string where = base == 0 ? std::string(".") : finalName.substr(0, base);
        const int fd = openat(dir, where.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
        if (fd >= 0) {
            out.kind = PendingOutput::Unnamed;
            return settleMode(fd, created, out.mode, out, error) && openStream(fd, out, error);
        }
        // File systems without unnamed files get a named temporary one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error = errno;
            return false;
        }
    }
    if (unnamedOnly) {
        error = EAGAIN;
        return false;
    }
    return beginNamed(dir, out, error);
}

bool beginOutputThroughLinks(const std::string& name, PendingOutput& out, int& error, FileMode mode) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return beginOutput(kWorkingDirectory, name, out, error, false, -1, mode);
    if (stat(name.c_str(), &st) != 0) {
        error = errno;  // a link that leads nowhere
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        out = PendingOutput{};
        out.dir = kWorkingDirectory;
        out.finalName = name;
        return beginDirect(kWorkingDirectory, name, 0, out, error);
    }
    char* target = realpath(name.c_str(), nullptr);
    if (!target) {
        error = errno;
        return false;
    }
    const std::string file = target;
    std::free(target);
    return beginOutput(kWorkingDirectory, file, out, error, false, -1, mode);
}

bool commitOutput(PendingOutput& out, FileStamp& written, int& error) {
    struct stat st;
    bool stamped = false;
    bool ok = true;
    if (out.fp) {  // else a named temporary kept by an earlier try
        ok = std::fflush(out.fp) == 0;
        error = errno;
    }
    if (ok && out.kind == PendingOutput::Unnamed) {
        ok = nameUnnamed(fileno(out.fp), out, error);
        // Kept open for another try (see the header).
        if (!ok && error == EEXIST && out.keepExisting) return false;
    }
    // Stamped once linked under its name (a named temporary is stamped
    // again once moved there).
    if (ok && out.fp) {
        stamped = fstat(fileno(out.fp), &st) == 0;
        if (!stamped) {
            ok = false;
            error = errno;
        }
    }
    if (out.fp && std::fclose(out.fp) != 0 && ok) {
        ok = false;
        error = errno;
    }
    out.fp = nullptr;
    if (ok && out.kind == PendingOutput::Named) {
        errno = EEXIST;  // what a refused move without replacement means
        const bool moved = out.keepExisting ? renameNoReplaceAt(out.dir, out.tempName, out.finalName)
                                            : renameat(out.dir, out.tempName.c_str(), out.dir, out.finalName.c_str()) == 0;
        if (!moved) {
            ok = false;
            error = errno;
            // The temporary stays for another try (see the header).
            if (error == EEXIST && out.keepExisting) return false;
        } else {
            // The move changed the stamp; should the look-up fail, the one
            // taken before stays.
            struct stat there;
            if (fstatat(out.dir, out.finalName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                (!stamped || there.st_ino == st.st_ino)) {
                st = there;
                stamped = true;
            }
        }
    }
    if (out.kind == PendingOutput::Named) {
        if (!ok) removePending();
        pendingActive = 0;
    }
    if (ok) written = stamped ? stampOf(st) : FileStamp{};
    return ok;
}

void host::removePendingTemporary() { removePending(); }

void installOutputCleanup() {
    host::umaskBits();  // read while no other thread can create a file
    std::atexit(removePending);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigfillset(&sa.sa_mask);  // one cleanup at a time
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction old {};
        // A signal ignored by whoever started the run stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

// Files opened relative to directory descriptors, and outputs written under
// a temporary name that take their final name only when complete.
//
// The temporary name is the final name's directory part, a dot, the first
// bytes of the final name, ".sndlift-", the process id and a counter: hidden,
// unique to this process, and recognisable when a killed run leaves one.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"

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

std::string tempNameFor(const std::string& finalName, unsigned counter) {
    const size_t slash = finalName.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    // Enough of the name to recognise it, short enough to stay within the
    // host's limit for one name component.
    constexpr size_t kKept = 64;
    std::string temp = finalName.substr(0, base);
    temp += '.';
    temp.append(finalName, base, kKept);
    temp += ".sndlift-";
    temp += std::to_string(static_cast<long>(getpid()));
    temp += '-';
    temp += std::to_string(counter);
    return temp;
}

}  // namespace

std::FILE* openInputAt(DirHandle dir, const std::string& name, bool followLink, int& error) {
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // A directory opens, but holds no bytes to read.
        error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        return nullptr;
    }
    std::FILE* fp = fdopen(fd, "rb");
    if (!fp) {
        error = errno;
        close(fd);
    }
    return fp;
}

bool fileIdAt(DirHandle dir, const std::string& name, DirId& id) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, 0) != 0) return false;
    id = {st.st_dev, st.st_ino};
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

bool beginOutput(DirHandle dir, const std::string& finalName, PendingOutput& out, int& error) {
    struct stat st;
    const bool found = fstatat(dir, finalName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (found && S_ISDIR(st.st_mode)) {
        error = EISDIR;
        return false;
    }
    if (found && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        // A FIFO or a device is a destination, not a file to replace: the
        // data is written into it, and nothing there claims to be complete.
        const int fd = openat(dir, finalName.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || !(out.fp = fdopen(fd, "wb"))) {
            error = errno;
            if (fd >= 0) close(fd);
            return false;
        }
        out.dir = dir;
        out.tempName.clear();
        out.finalName = finalName;
        return true;
    }
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = tempNameFor(finalName, counter++);
        // Registered before it exists, so that no signal can leave it behind.
        if (!registerPending(dir, temp)) {
            error = ENOMEM;
            return false;
        }
        const int fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
            pendingActive = 0;  // not ours: a left-over of an earlier process
            if (error == EEXIST) continue;
            return false;
        }
        out.fp = fdopen(fd, "wb");
        if (!out.fp) {
            error = errno;
            close(fd);
            removePending();
            return false;
        }
        out.dir = dir;
        out.tempName = std::move(temp);
        out.finalName = finalName;
        return true;
    }
    error = EEXIST;
    return false;
}

bool commitOutput(PendingOutput& out, DirId& written, int& error) {
    struct stat st;
    bool ok = std::fflush(out.fp) == 0 && fstat(fileno(out.fp), &st) == 0;
    error = errno;
    if (std::fclose(out.fp) != 0 && ok) {
        ok = false;
        error = errno;
    }
    out.fp = nullptr;
    if (out.tempName.empty()) {  // written in place into a FIFO or a device
        written = {st.st_dev, st.st_ino};
        return ok;
    }
    if (ok && renameat(out.dir, out.tempName.c_str(), out.dir, out.finalName.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        removePending();
        return false;
    }
    pendingActive = 0;
    written = {st.st_dev, st.st_ino};
    return true;
}

void discardOutput(PendingOutput& out) {
    if (out.fp) std::fclose(out.fp);
    out.fp = nullptr;
    if (!out.tempName.empty()) removePending();
}

void installOutputCleanup() {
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

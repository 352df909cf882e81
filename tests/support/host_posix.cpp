// The host-specific helpers of the tests on a POSIX system: running a
// program, temporary directories, the existence of a path, peer tools.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "test_support.h"

namespace fs = std::filesystem;

namespace ts {

namespace {
std::string slurpFd(int fd) {
    std::string s;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

int tempFd() {
    char name[] = "/tmp/sndlift-out-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    unlink(name);
    return fd;
}
}  // namespace

namespace {
// A Windows console program's text: every line ends in CR LF (checked
// here, for every run of the suite), and walked paths are joined with
// backslashes. The shared tables are written for '/' and LF, so both are
// turned into those; the Windows tables look at the text as printed (raw).
std::string fromWindowsText(const std::string& text, const char* stream) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            ADD_FAILURE() << stream << " has a line end without CR at byte " << i << ": " << text;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i] == '\\' ? '/' : text[i]);
    }
    return out;
}
}  // namespace

namespace {
// One run of argv (already prefixed by the launcher) in cwd.
RunResult runOnce(const std::vector<std::string>& full, const std::string& cwd) {
    int outFd = tempFd();
    int errFd = tempFd();
    std::vector<char*> cargv;
    for (const auto& a : full) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    RunResult r;
    r.out = slurpFd(outFd);
    r.err = slurpFd(errFd);
    close(outFd);
    close(errFd);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}
}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& shellPrefix) {
    std::vector<std::string> full;
    if (!shellPrefix.empty()) {
        // sh -c 'PREFIX; exec "$0" "$@"' argv...
        full = {"/bin/sh", "-c", shellPrefix + "\nexec \"$0\" \"$@\""};
    }
    // The commands under test started through the launcher (Wine, for the
    // .exe files of the Windows build).
    const char* launcher = std::getenv("SNDLIFT_TEST_LAUNCHER");
    const bool target = windowsTarget();
    const bool underTest = std::find(argv.begin(), argv.end(), binPath()) != argv.end();
    for (const std::string& a : argv) {
        if (target && a == binPath()) full.emplace_back(launcher);
        full.push_back(a);
    }
    RunResult r = runOnce(full, cwd);
    // Wine on a machine busy writing back large files now and then ends a
    // start with status 1 before the program runs, printing nothing. Our
    // commands never end with a failure status without saying why, so a
    // silent status 1 is Wine's, and the run is started again (twice at
    // most; a program that really ends so still shows it).
    for (int again = 0; again < 2 && target && underTest && r.status == 1 && r.out.empty() && r.err.empty(); ++again) {
        std::fprintf(stderr, "note: Wine ended a start with status 1 and no output; starting it again\n");
        r = runOnce(full, cwd);
    }
    r.rawOut = r.out;
    if (target && underTest) {
        r.out = fromWindowsText(r.out, "standard output");
        r.err = fromWindowsText(r.err, "standard error");
    }
    return r;
}

RunResult runSndlift(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& shellPrefix) {
    std::vector<std::string> argv{binPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, cwd, shellPrefix);
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/sndlift-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    // The canonical spelling, so that paths compare equal to getcwd's.
    path_ = fs::canonical(tmpl).string();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions that tests took away, so that removal succeeds.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    chmod(path_.c_str(), 0700);
    // A second pass catches directories that were unreadable on the first.
    for (int pass = 0; pass < 3; ++pass) {
        for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
    if (ec) removeDeepTree(path_);  // names longer than a path can hold
}

namespace {

// Opens the directory `name` below `dir` (closed unless it is `keep`).
int descend(int dir, const std::string& name, int keep = -1) {
    const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir != keep && dir != AT_FDCWD) close(dir);
    if (sub < 0) throw std::runtime_error("cannot open directory " + name);
    return sub;
}

// Removes everything in the directory open as `dir` (which it takes), then
// returns its parent, open.
int emptyAndLeave(int dir) {
    for (;;) {
        std::string sub;
        const int listFd = dup(dir);
        DIR* d = fdopendir(listFd);
        if (!d) throw std::runtime_error("cannot list a directory");
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            if (unlinkat(dir, n.c_str(), 0) == 0) continue;
            fchmodat(dir, n.c_str(), 0700, 0);
            if (unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0) sub = n;
        }
        closedir(d);
        if (sub.empty()) break;
        // A directory that is not empty: emptied with only itself open.
        dir = emptyAndLeave(descend(dir, sub));
        unlinkat(dir, sub.c_str(), AT_REMOVEDIR);
    }
    return descend(dir, "..");
}

}  // namespace

void removeDeepTree(const std::string& path) {
    chmod(path.c_str(), 0700);
    int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        unlink(path.c_str());
        return;
    }
    try {
        close(emptyAndLeave(dir));
    } catch (const std::runtime_error&) {
        return;  // left for the caller to notice
    }
    rmdir(path.c_str());
}

void makeDeepChain(const std::string& root, int levels, const std::string& link,
                   std::vector<DeepFile> (*filesAt)(int depth)) {
    makeDirs(root);
    int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) throw std::runtime_error("cannot open " + root);
    for (int depth = 0;; ++depth) {
        for (const DeepFile& f : filesAt(depth)) {
            const int fd = openat(dir, f.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, f.bytes.data(), f.bytes.size()) != static_cast<ssize_t>(f.bytes.size()))
                throw std::runtime_error("cannot write " + f.name);
            close(fd);
        }
        if (depth == levels) break;
        if (mkdirat(dir, link.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + link);
        dir = descend(dir, link);
    }
    close(dir);
}

std::string readDeepFile(const std::string& root, int depth, const std::string& link, const std::string& name,
                         bool& found) {
    found = false;
    int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; dir >= 0 && i < depth; ++i) {
        const int sub = openat(dir, link.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        dir = sub;
    }
    if (dir < 0) return {};
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (fd < 0) return {};
    found = true;
    const std::string bytes = slurpFd(fd);
    close(fd);
    return bytes;
}

std::string descriptorLimit(int n) { return "ulimit -n " + std::to_string(n) + "; "; }

bool windowsTarget() {
    const char* launcher = std::getenv("SNDLIFT_TEST_LAUNCHER");
    return launcher && *launcher;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool haveTool(const std::string& name) {
    std::string cmd = "command -v " + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

BackgroundRun::BackgroundRun(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv{binPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
}

BackgroundRun::~BackgroundRun() {
    if (pid_ > 0 && !done_) {
        kill(pid_, SIGKILL);
        wait();
    }
}

long long BackgroundRun::written() {
    if (ended()) return -1;
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return -1;
}

bool BackgroundRun::ended() {
    if (!done_ && waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
    return done_;
}

int BackgroundRun::wait() {
    if (!done_ && waitpid(pid_, &status_, 0) == pid_) done_ = true;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

}  // namespace ts

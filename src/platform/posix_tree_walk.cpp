// Directory-tree walk: depth-first, pre-order, every entry in the order the
// file system lists it, with an MS-DOS attribute byte derived from the type
// the listing gives (lstat where it gives none, and for all but regular files).
//
//   directory                       0x10
//   regular file                    0x20 (no read-only bit: no caller asks,
//                                         and it would cost a stat per file)
//   FIFO, socket, device            0x04 (never opened: a FIFO would block)
//   link to a regular file          as that file
//   link to anything else, dangling 0x04 (links are never followed into
//   or looping link                      directories, so no walk can loop)
//   any name beginning with '.'     +0x02
//
// Every directory below the top one is opened relative to its parent's open
// descriptor, without following a link (O_NOFOLLOW | O_DIRECTORY), and the
// callback gets that descriptor to open the entry's file from. A directory
// swapped for a link while the walk runs is therefore never entered, and no
// path is resolved again from the top: nothing outside the tree is reached.
//
// The directories being walked are a DirectoryTrail: however deep the tree,
// a bounded number of descriptors is open, and a directory the walk comes
// back to is taken again only as the very directory it left. One that was
// moved or replaced meanwhile is reported, and what the walk had not yet
// visited in it is passed over.
//
// A directory's whole listing is read before its first entry is handled, so
// files and directories that the callback creates there are not met by the
// same walk.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform.h"

namespace {

bool skipRequested = false;

struct Walk {
    TreeWalkCallback callback;
    TreeWalkErrorReport report;
    DirectoryTrail& trail;     // the directories being walked, the top one first
    bool failed = false;       // some directory could not be listed
    std::string path;          // the walked directory's path, extended per entry

    void fail(const std::string& what, int error) {
        failed = true;
        if (report) report(what.c_str(), error);
    }
};

FileId idOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int attributesOf(int dir, const char* name, const struct stat& st, bool& isLink) {
    const int hidden = name[0] == '.' ? kAttrHidden : 0;
    isLink = S_ISLNK(st.st_mode);
    if (S_ISDIR(st.st_mode)) return kAttrDirectory | hidden;
    const struct stat* file = &st;
    struct stat target;
    if (isLink) {
        if (fstatat(dir, name, &target, 0) != 0 || !S_ISREG(target.st_mode)) return kAttrSystem | hidden;
        file = &target;
    }
    if (!S_ISREG(file->st_mode)) return kAttrSystem | hidden;
    return kAttrArchive | hidden;
}

struct Listed {
    std::string name;
    unsigned char type;  // DT_REG, DT_DIR, ..., DT_UNKNOWN where the file system tells none
};

// Entries of the directory open as `dir`; false (errno set) when the listing fails.
bool listNames(int dir, std::vector<Listed>& names) {
    const int listFd = dup(dir);  // closedir closes the descriptor it was given
    DIR* d = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!d) {
        const int error = errno;
        if (listFd >= 0) close(listFd);
        errno = error;
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* ent = readdir(d);
        if (!ent) break;
        const char* n = ent->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        names.push_back({n, ent->d_type});
    }
    const int listError = errno;
    closedir(d);
    errno = listError;
    return listError == 0;
}

int walkDirectory(Walk& w, int depth) {
    std::vector<Listed> names;
    if (!listNames(w.trail.current(), names)) {
        w.fail(w.path, errno);
        return 0;
    }
    const size_t base = w.path.size();
    for (const auto& [name, type] : names) {
        // Open while the walk is in this directory; the same directory,
        // perhaps under another descriptor, after a sub-directory's walk.
        const int dir = w.trail.current();
        w.path.resize(base);
        w.path += '/';
        w.path += name;
        // A regular file needs nothing more than its listed type: it is
        // opened without following a link, so whatever replaces it meanwhile
        // is refused or read as the file it then is, never blocked on.
        struct stat st {};
        st.st_mode = S_IFREG;
        if (type != DT_REG && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) w.fail(w.path, errno);  // else gone since the listing was read
            continue;
        }
        bool isLink = false;
        int attrib = attributesOf(dir, name.c_str(), st, isLink);
        // A directory that is one of its own ancestors (a bind mount of a
        // parent, for instance) would make the walk endless.
        const bool loops = S_ISDIR(st.st_mode) && w.trail.passesThrough(idOf(st));
        if (loops) attrib = kAttrSystem | (attrib & kAttrHidden);

        skipRequested = false;
        const WalkEntry entry{w.path.c_str(), name.c_str(), dir, depth, attrib, isLink};
        const int r = w.callback(entry);
        if (r != 0) {
            w.path.resize(base);
            return r;
        }
        if (!S_ISDIR(st.st_mode) || loops || skipRequested) continue;

        int inner = 0;
        if (w.trail.enter(name)) {
            // Replaced by an ancestor meanwhile: not walked again.
            if (!w.trail.revisits()) inner = walkDirectory(w, depth + 1);
        } else if (errno != ENOENT) {  // else gone since it was listed, like a file that went
            w.fail(w.path, errno);
        }
        const bool back = w.trail.leave();
        w.path.resize(base);
        if (inner != 0) return inner;
        if (!back) {
            w.fail(w.path, kWalkDirectoryMoved);
            return 0;
        }
    }
    w.path.resize(base);
    return 0;
}

}  // namespace

void treeWalkSkipSubtree() { skipRequested = true; }

int treeWalk(const std::string& dir, TreeWalkCallback callback, TreeWalkErrorReport report) {
    const int top = open(dir.empty() ? "" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st, root;
    if (top < 0 || fstat(top, &st) != 0) {
        if (report) report(dir.c_str(), errno);
        if (top >= 0) close(top);
        return -1;
    }
    // The file-system root is refused however it is spelled: its walk would
    // take in the whole system, the working directory and every output included.
    if (stat("/", &root) == 0 && root.st_dev == st.st_dev && root.st_ino == st.st_ino) {
        close(top);
        if (report) report(dir.c_str(), 0);
        return -1;
    }
    int r = 0;
    bool failed = false;
    {
        DirectoryTrail trail(top);
        // Entry paths are always the directory's path, '/' and the name.
        Walk w{callback, report, trail, false, dir};
        r = walkDirectory(w, 1);
        failed = w.failed;
    }
    close(top);
    if (r != 0) return r;
    return failed ? -1 : 0;
}

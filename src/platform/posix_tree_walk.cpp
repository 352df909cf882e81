// Directory-tree walk on a POSIX host, the host's half (tree_walk.cpp holds
// the rest): listings in the order the file system gives, and an MS-DOS
// attribute byte derived from the type the listing gives (lstat where it
// gives none, and for all but regular files).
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
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/tree_walk_host.h"

namespace {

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

// Entries of the directory open as `dir`, each with its listed type (DT_REG,
// DT_DIR, ..., DT_UNKNOWN where the file system tells none); false (errno
// set) when the listing fails.
bool listNames(int dir, std::vector<walk::Listed>& names) {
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

// The walked directory, open as `top`, and the trail below it.
class PosixPlace : public walk::Place {
public:
    explicit PosixPlace(int top) : top_{top}, trail_(top) {}

    // Open while the walk is in this directory; the same directory, perhaps
    // under another descriptor, after a sub-directory's walk.
    DirHandle current() const override { return trail_.current(); }

    bool list(std::vector<walk::Listed>& names) override { return listNames(trail_.current(), names); }

    bool describe(const walk::Listed& entry, walk::EntryFacts& facts) override {
        const int dir = trail_.current();
        const char* name = entry.name.c_str();
        // A regular file needs nothing more than its listed type: it is
        // opened without following a link, so whatever replaces it meanwhile
        // is refused or read as the file it then is, never blocked on.
        struct stat st {};
        st.st_mode = S_IFREG;
        if (entry.told != DT_REG && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        facts.attrib = attributesOf(dir, name, st, facts.isLink);
        // A directory that is one of its own ancestors (a bind mount of a
        // parent, for instance) would make the walk endless.
        const bool loops = S_ISDIR(st.st_mode) && trail_.passesThrough(idOf(st));
        if (loops) facts.attrib = kAttrSystem | (facts.attrib & kAttrHidden);
        facts.walkInside = S_ISDIR(st.st_mode) && !loops;
        return true;
    }

    walk::Descent enter(const walk::Listed& entry, std::size_t) override {
        if (trail_.enter(entry.name)) {
            // Replaced by an ancestor meanwhile: not walked again.
            return trail_.revisits() ? walk::Descent::Passed : walk::Descent::Entered;
        }
        // Gone since it was listed, like a file that went.
        return errno == ENOENT ? walk::Descent::Passed : walk::Descent::Failed;
    }

    bool leave() override { return trail_.leave(); }

private:
    // Closes the top directory once the trail below it is gone.
    struct Top {
        int fd;
        ~Top() { close(fd); }
    };
    Top top_;
    DirectoryTrail trail_;  // the directories being walked, the top one first
};

}  // namespace

namespace walk {

std::unique_ptr<Place> openTop(const std::string& dir, int& error) {
    const int top = open(dir.empty() ? "" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st, root;
    if (top < 0 || fstat(top, &st) != 0) {
        error = errno;
        if (top >= 0) close(top);
        return nullptr;
    }
    // The file-system root is refused however it is spelled: its walk would
    // take in the whole system, the working directory and every output included.
    if (stat("/", &root) == 0 && root.st_dev == st.st_dev && root.st_ino == st.st_ino) {
        close(top);
        error = 0;
        return nullptr;
    }
    return std::make_unique<PosixPlace>(top);
}

void appendEntryName(std::string& path, const std::string& name) {
    path += '/';
    path += name;
}

}  // namespace walk

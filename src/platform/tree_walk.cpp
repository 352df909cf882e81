// Directory-tree walk: depth-first, pre-order, every entry in the order the
// file system lists it, with an MS-DOS attribute byte derived from lstat.
//
//   directory                       0x10
//   regular file                    0x20, +0x01 without the owner's write bit
//   FIFO, socket, device            0x04 (never opened: a FIFO would block)
//   link to a regular file          as that file
//   link to anything else, dangling 0x04 (links are never followed into
//   or looping link                      directories, so no walk can loop)
//   any name beginning with '.'     +0x02
//
// A directory's whole listing is read and closed before its first entry is
// handled, so files and directories that the callback creates there are not
// met by the same walk, and only one directory is open at any time.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform.h"

namespace {

bool skipRequested = false;

int attributesOf(const std::string& path, const char* name, const struct stat& st) {
    const int hidden = name[0] == '.' ? kAttrHidden : 0;
    if (S_ISDIR(st.st_mode)) return kAttrDirectory | hidden;
    const struct stat* file = &st;
    struct stat target;
    if (S_ISLNK(st.st_mode)) {
        if (stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return kAttrSystem | hidden;
        file = &target;
    }
    if (!S_ISREG(file->st_mode)) return kAttrSystem | hidden;
    return kAttrArchive | hidden | ((file->st_mode & S_IWUSR) ? 0 : kAttrReadOnly);
}

// Walks the directory named by `path`; `path` is extended for each entry and
// restored before returning. `above` holds the directories being walked.
int walkDirectory(std::string& path, TreeWalkCallback callback, std::vector<DirId>& above) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) return -1;
    for (;;) {
        errno = 0;
        const dirent* ent = readdir(dir);
        if (!ent) break;
        const char* n = ent->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        names.emplace_back(n);
    }
    const int listError = errno;
    closedir(dir);
    if (listError != 0) return -1;

    const size_t base = path.size();
    for (const std::string& name : names) {
        path.resize(base);
        path += '/';
        path += name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // gone since the listing was read
            path.resize(base);
            return -1;
        }
        int attrib = attributesOf(path, name.c_str(), st);
        // A directory that is one of its own ancestors (a bind mount of a
        // parent, for instance) would make the walk endless.
        const bool loops = S_ISDIR(st.st_mode) && containsDirectory(above, st);
        if (loops) attrib = kAttrSystem | (attrib & kAttrHidden);

        skipRequested = false;
        const int r = callback(path.c_str(), attrib);
        if (r != 0) {
            path.resize(base);
            return r;
        }
        if (S_ISDIR(st.st_mode) && !loops && !skipRequested) {
            above.push_back({st.st_dev, st.st_ino});
            const int sub = walkDirectory(path, callback, above);
            above.pop_back();
            if (sub != 0) {
                path.resize(base);
                return sub;
            }
        }
    }
    path.resize(base);
    return 0;
}

}  // namespace

bool containsDirectory(const std::vector<DirId>& dirs, const struct stat& st) {
    for (const DirId& d : dirs)
        if (d.dev == st.st_dev && d.ino == st.st_ino) return true;
    return false;
}

void treeWalkSkipSubtree() { skipRequested = true; }

int treeWalk(const std::string& dir, TreeWalkCallback callback) {
    if (dir.empty()) return -1;
    struct stat top, root;
    if (stat(dir.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return -1;
    // The file-system root is refused however it is spelled ("/" itself
    // reaches here as the empty path): its walk would take in the whole
    // system, the working directory and every output included.
    if (stat("/", &root) == 0 && root.st_dev == top.st_dev && root.st_ino == top.st_ino) return -1;
    std::vector<DirId> above{{top.st_dev, top.st_ino}};
    std::string path = dir;
    // Entry paths are always the directory's path, '/' and the name, so they
    // begin with the walked path and one separator even when that path ends
    // in a separator itself.
    return walkDirectory(path, callback, above);
}

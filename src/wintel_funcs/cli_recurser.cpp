// Tree-walk callback of a recursive run: mirrors every sub-directory into
// the working directory (unless the run is in place) before the walk goes
// into it, and hands every ordinary file to argv_walk.
//
// The walk never goes into the working directory itself, nor into a
// directory that this run has created: with the working directory inside
// the walked tree, the mirror would otherwise be met and copied into itself,
// deeper and deeper.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "sndlift.h"

namespace {

std::vector<DirId> created;  // mirror directories made by this run

bool isWorkingDirectory(const struct stat& st) {
    struct stat cwd;
    return stat(".", &cwd) == 0 && cwd.st_dev == st.st_dev && cwd.st_ino == st.st_ino;
}

// The entry path below `inpath`, as argv_walk cuts it for the files.
const char* relativePath(const char* path) {
    if (rs.inPlace) return path;
    const size_t len = std::strlen(path);
    size_t start = static_cast<size_t>(rs.inpathLen) + 1;
    if (start < len && path[start] == '/') ++start;
    return start <= len ? path + start : path + len;
}

void mirrorDirectory(const char* path) {
    struct stat st;
    if (stat(path, &st) == 0 && (isWorkingDirectory(st) || containsDirectory(created, st))) {
        treeWalkSkipSubtree();
        return;
    }
    // An existing directory is simply used; one that cannot be made shows
    // up when the outputs inside it cannot be opened.
    const char* rel = relativePath(path);
    if (mkdir(rel, 0777) == 0 && stat(rel, &st) == 0) created.push_back({st.st_dev, st.st_ino});
}

}  // namespace

int cliRecurser(const char* path, int attrib) {
    if ((attrib & kAttrDirectory) && !rs.inPlace) mirrorDirectory(path);
    if (attrib & (kAttrDirectory | kAttrVolume | kAttrSystem)) return 0;
    return argv_walk(path);
}

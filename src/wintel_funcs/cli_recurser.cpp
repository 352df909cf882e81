// Tree-walk callback of a recursive run: mirrors every sub-directory into
// the working directory (unless the run is in place) before the walk goes
// into it, and hands every ordinary file to argv_walk.
//
// Every mirror directory is made and opened relative to its parent mirror's
// descriptor without following a link, and outputs are created relative to
// it; inputs are opened relative to the walk's descriptor of their
// directory. A mirror path that is a symbolic link, or anything but a
// directory, is refused: nothing is written below it.
//
// The walk never goes into the working directory itself, nor into a
// directory that this run has created: with the working directory inside
// the walked tree, the mirror would otherwise be met and copied into itself,
// deeper and deeper.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform.h"
#include "sndlift.h"

namespace {

std::vector<FileId> created;  // mirror directories made by this run

// mirrors[k]: the mirror of the walked directory at depth k (0: the
// working directory); its handle is -1 for one that could not be made,
// whose outputs then fail to open.
struct Mirror {
    DirHandle dir;
    // For a directory this run has made (where names are exact): the names
    // it has given entries there, which are all the entries it can hold.
    bool made = false;
    std::unordered_set<std::string> names;
};
std::vector<Mirror> mirrors{{kWorkingDirectory, false, {}}};

// Closes the mirrors of directories the walk has left: an entry at depth d
// lies in the directory at depth d - 1.
void leaveDirectories(int depth) {
    while (static_cast<int>(mirrors.size()) > depth) {
        settleOutputs();  // an output named in the background needs its directory
        dropSpareOutputs();
        closeDirectory(mirrors.back().dir);
        mirrors.pop_back();
    }
}

bool isWorkingDirectory(const FileId& dir) {
    FileId cwd;
    return fileIdAt(kWorkingDirectory, ".", cwd) && cwd == dir;
}

void mirrorDirectory(const WalkEntry& entry) {
    settleOutputs();  // the outputs before it are complete before a directory is made
    dropSpareOutputs();
    FileId id;
    if (entryKindAt(entry.dir, entry.name) == EntryKind::Directory && fileIdAt(entry.dir, entry.name, id) &&
        (isWorkingDirectory(id) || contains(created, id))) {
        treeWalkSkipSubtree();
        return;
    }
    Mirror& above = mirrors.back();
    const DirHandle parent = above.dir;
    const bool made = parent != -1 && makeDirectoryAt(parent, entry.name);
    if (above.made) above.names.insert(entry.name);
    const DirHandle fd = parent == -1 ? -1 : openDirectoryAt(parent, entry.name);
    const EntryKind there = fd < 0 && parent != -1 ? entryKindAt(parent, entry.name) : EntryKind::Nothing;
    if (there != EntryKind::Nothing) {
        const std::string rel = relativeOutputPath(entry.path);
        printOut(there == EntryKind::Link ? "Refusing to write below %s: it is a symbolic link\n"
                                             : "Refusing to write below %s: it is not a directory\n",
                    rel.c_str());
        std::fflush(stdout);
        treeWalkSkipSubtree();
        return;
    }
    // A directory that cannot be made shows up when the outputs inside it
    // cannot be opened.
    if (made && fd >= 0 && fileIdAt(fd, ".", id)) created.push_back(id);
    mirrors.push_back({fd, made && fd >= 0 && namesAreExact(), {}});
}

}  // namespace

int cliRecurser(const WalkEntry& entry) {
    leaveDirectories(entry.depth);
    // The entries of the directories at depth >= entry.depth, which the walk
    // has left, are at depth entry.depth + 1 and deeper.
    rs.written.forgetFrom(entry.depth + 1);
    if ((entry.attrib & kAttrDirectory) && !rs.inPlace) mirrorDirectory(entry);
    if (entry.attrib & (kAttrDirectory | kAttrVolume | kAttrSystem)) return 0;
    rs.inDir = entry.dir;
    rs.outDir = rs.inPlace ? entry.dir : mirrors.back().dir;
    rs.namesMadeInOutDir = !rs.inPlace && mirrors.back().made ? &mirrors.back().names : nullptr;
    rs.inFollowLink = entry.isLink;
    // Outputs in place lie in the walked directory itself; mirrors of
    // distinct directories are distinct where names are exact.
    rs.outputLevel = rs.inPlace || namesAreExact() ? entry.depth : -1;
    const int r = argv_walk(entry.path);
    rs.outputLevel = -1;
    rs.inDir = rs.outDir = kWorkingDirectory;
    rs.namesMadeInOutDir = nullptr;
    rs.inFollowLink = true;
    return r;
}

void reportUnlistedDirectory(const char* path, int error) {
    if (error == 0)
        printOut("Refusing to walk %s: it is the root directory\n", path);
    else
        printOut("Unable to list directory %s: %s\n", path, std::strerror(error));
    std::fflush(stdout);
}

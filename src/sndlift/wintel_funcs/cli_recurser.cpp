// Tree-walk callback of a recursive run: mirrors every sub-directory into
// the working directory, or the directory --output-dir names (unless the
// run is in place), before the walk goes into it, and hands every ordinary
// file to argv_walk.
//
// Every mirror directory is made and opened relative to its parent mirror's
// descriptor without following a link (a DirectoryTrail: a bounded number
// of them open at any depth), and outputs are created relative to it; inputs are opened relative to the walk's descriptor of their
// directory. A mirror path that is a symbolic link, or anything but a
// directory, is refused: nothing is written below it.
//
// The walk never goes into the mirror's root itself, nor into a
// directory that this run has created: with the mirror's root inside
// the walked tree, the mirror would otherwise be met and copied into itself,
// deeper and deeper.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "output_dir.h"
#include "platform.h"
#include "sndlift.h"

namespace {

std::vector<FileId> created;  // mirror directories made by this run

// The mirror directories from the working directory down to the mirror of
// the walked directory, opened as the walk goes; out of reach (-1) where one
// could not be made, whose outputs then fail to open.
DirectoryTrail& mirror() {
    static DirectoryTrail trail(outputRoot());
    return trail;
}

// made[k]: what is known of the mirror at depth k (0: the working directory).
struct MadeDirectory {
    // For a directory this run has made (where names are exact): the names
    // it has given entries there, which are all the entries it can hold.
    bool made = false;
    std::unordered_set<std::string> names;
    // For a directory this run has made: the permission bits of the
    // directory it mirrors, which it takes once the walk leaves it.
    std::optional<FileMode> mode;
};
std::vector<MadeDirectory> made{{}};

// Leaves the mirrors of directories the walk has left: an entry at depth d
// lies in the directory at depth d - 1.
void leaveDirectories(int depth) {
    while (static_cast<int>(made.size()) > depth) {
        settleOutputs();  // an output named in the background needs its directory
        dropSpareOutputs();
        if (made.back().mode) settleDirectoryMode(mirror().current(), *made.back().mode);
        mirror().leave();
        made.pop_back();
    }
}

// The directory the mirror is made in (the working directory, or the one
// --output-dir names).
bool isMirrorRoot(const FileId& dir) {
    FileId root;
    return fileIdAt(outputRoot(), ".", root) && root == dir;
}

void mirrorDirectory(const WalkEntry& entry) {
    settleOutputs();  // the outputs before it are complete before a directory is made
    dropSpareOutputs();
    FileId id;
    if (entryKindAt(entry.dir, entry.name) == EntryKind::Directory && fileIdAt(entry.dir, entry.name, id) &&
        (isMirrorRoot(id) || contains(created, id))) {
        treeWalkSkipSubtree();
        return;
    }
    const DirHandle parent = mirror().current();
    FileMode mode = 0777;
    fileModeAt(entry.dir, entry.name, mode);
    const bool madeNow = parent != -1 && makeDirectoryAt(parent, entry.name, mode);
    if (made.back().made) made.back().names.insert(entry.name);
    // Entering keeps `parent` open.
    const bool entered = mirror().enter(entry.name);
    const EntryKind there = !entered && parent != -1 ? entryKindAt(parent, entry.name) : EntryKind::Nothing;
    if (there != EntryKind::Nothing) {
        mirror().leave();
        const std::string rel = relativeOutputPath(entry.path);
        printOut(there == EntryKind::Link ? "Refusing to write below %s: it is a symbolic link\n"
                                             : "Refusing to write below %s: it is not a directory\n",
                    rel.c_str());
        pio::flushStandardOutput();
        treeWalkSkipSubtree();
        return;
    }
    // A directory that cannot be made shows up when the outputs inside it
    // cannot be opened.
    if (madeNow && entered && fileIdAt(mirror().current(), ".", id)) created.push_back(id);
    made.push_back({madeNow && entered && namesAreExact(), {}, madeNow && entered ? std::optional(mode) : std::nullopt});
}

}  // namespace

int cliRecurser(const WalkEntry& entry) {
    leaveDirectories(entry.depth);
    // The entries of the directories at depth >= entry.depth, which the walk
    // has left, are at depth entry.depth + 1 and deeper.
    rs.written.forgetFrom(entry.depth + 1);
    if ((entry.attrib & kAttrDirectory) && !rs.inPlace) mirrorDirectory(entry);
    if (entry.attrib & (kAttrDirectory | kAttrVolume | kAttrSystem)) return 0;
    // An output being written by this run or a concurrent one, or left by
    // a killed one: never an input.
    if (isTemporaryName(entry.name)) return 0;
    rs.inDir = entry.dir;
    rs.outDir = rs.inPlace ? entry.dir : mirror().current();
    rs.namesMadeInOutDir = !rs.inPlace && made.back().made ? &made.back().names : nullptr;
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

void leaveTree() {
    leaveDirectories(1);
    settleOutputs();
}

void reportUnlistedDirectory(const char* path, int error) {
    if (error == 0)
        printOut("Refusing to walk %s: it is the root directory\n", path);
    else if (error == kWalkDirectoryMoved)
        printOut("Unable to finish directory %s: it was moved or replaced during the walk\n", path);
    else
        printOut("Unable to list directory %s: %s\n", path, std::strerror(error));
    pio::flushStandardOutput();
}

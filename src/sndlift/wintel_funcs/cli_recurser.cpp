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

#include "platform.h"
#include "sndlift.h"

namespace {

DirectoryTrail& trailOf(Run& run) {
    Mirror& m = run.mirror;
    if (!m.trail) m.trail.emplace(run.outputDir.root());
    return *m.trail;
}

// Leaves the mirrors of directories the walk has left: an entry at depth d
// lies in the directory at depth d - 1.
void leaveDirectories(Run& run, int depth) {
    std::vector<MadeDirectory>& made = run.mirror.made;
    while (static_cast<int>(made.size()) > depth) {
        settleOutputs(run);  // an output named in the background needs its directory
        dropSpareOutputs(run);
        if (made.back().mode) {
            // Its bits once its files are complete: with --jobs, once they
            // have taken their turns.
            const FileMode mode = *made.back().mode;
            const DirHandle dir = run.pool ? duplicateDirectory(trailOf(run).current()) : trailOf(run).current();
            if (run.pool && dir != -1)
                run.inTurn([dir, mode] {
                    settleDirectoryMode(dir, mode);
                    closeDirectory(dir);
                });
            else
                settleDirectoryMode(dir, mode);
        }
        trailOf(run).leave();
        made.pop_back();
    }
}

// The directory the mirror is made in (the working directory, or the one
// --output-dir names).
bool isMirrorRoot(const Run& run, const FileId& dir) {
    FileId root;
    return fileIdAt(run.outputDir.root(), ".", root) && root == dir;
}

// A mirror directory made with --jobs, whose turn is after the files
// before it.
void noteMadeAhead(Run& run, DirHandle parent, const std::string& name) {
    std::deque<Mirror::MadeAhead>& ahead = run.mirror.madeAhead;
    while (!ahead.empty() && *ahead.front().reached) {
        closeDirectory(ahead.front().parent);
        ahead.pop_front();
    }
    const DirHandle copy = duplicateDirectory(parent);
    if (copy == -1) return;
    auto reached = std::make_shared<bool>(false);
    ahead.push_back({copy, name, reached});
    run.inTurn([reached] { *reached = true; });
}

void mirrorDirectory(Run& run, const WalkEntry& entry) {
    settleOutputs(run);  // the outputs before it are complete before a directory is made
    dropSpareOutputs(run);
    Mirror& m = run.mirror;
    DirectoryTrail& mirror = trailOf(run);
    FileId id;
    if (entryKindAt(entry.dir, entry.name) == EntryKind::Directory && fileIdAt(entry.dir, entry.name, id) &&
        (isMirrorRoot(run, id) || contains(m.created, id))) {
        treeWalkSkipSubtree();
        return;
    }
    const DirHandle parent = mirror.current();
    FileMode mode = 0777;
    fileModeAt(entry.dir, entry.name, mode);
    const bool madeNow = parent != -1 && makeDirectoryAt(parent, entry.name, mode);
    if (m.made.back().made) m.made.back().names->insert(entry.name);
    // Entering keeps `parent` open.
    const bool entered = mirror.enter(entry.name);
    const EntryKind there = !entered && parent != -1 ? entryKindAt(parent, entry.name) : EntryKind::Nothing;
    if (there != EntryKind::Nothing) {
        mirror.leave();
        std::string line = "Refusing to write below ";
        line += relativeOutputPath(run, entry.path);
        line += there == EntryKind::Link ? ": it is a symbolic link\n" : ": it is not a directory\n";
        run.printInTurn(line);
        treeWalkSkipSubtree();
        return;
    }
    // A directory that cannot be made shows up when the outputs inside it
    // cannot be opened.
    if (madeNow && entered && fileIdAt(mirror.current(), ".", id)) m.created.push_back(id);
    if (madeNow && run.pool) noteMadeAhead(run, parent, entry.name);
    m.made.push_back({madeNow && entered && namesAreExact(), std::make_shared<NameSet>(),
                      madeNow && entered ? std::optional(mode) : std::nullopt});
}

}  // namespace

int cliRecurser(Run& run, const WalkEntry& entry) {
    const bool inPlace = run.opt.inPlace;
    leaveDirectories(run, entry.depth);
    // The entries of the directories at depth >= entry.depth, which the walk
    // has left, are at depth entry.depth + 1 and deeper: once their files
    // have taken their turns, their outputs are forgotten.
    if (!run.pool)
        run.written.forgetFrom(entry.depth + 1);
    else if (entry.depth < run.mirror.lastDepth)
        run.inTurn([&run, level = entry.depth + 1] { run.written.forgetFrom(level); });
    run.mirror.lastDepth = entry.depth;
    if ((entry.attrib & kAttrDirectory) && !inPlace) mirrorDirectory(run, entry);
    if (entry.attrib & (kAttrDirectory | kAttrVolume | kAttrSystem)) return 0;
    // An output being written by this run or a concurrent one, or left by
    // a killed one: never an input.
    if (isTemporaryName(entry.name)) return 0;
    InputPlace place;
    place.inDir = entry.dir;
    place.outDir = inPlace ? entry.dir : trailOf(run).current();
    if (!inPlace && run.mirror.made.back().made) place.namesMadeInOutDir = run.mirror.made.back().names;
    place.inFollowLink = entry.isLink;
    // Outputs in place lie in the walked directory itself; mirrors of
    // distinct directories are distinct where names are exact.
    place.outputLevel = inPlace || namesAreExact() ? entry.depth : -1;
    return argv_walk(run, entry.path, place);
}

void removeDirectoriesMadeAhead(Run& run) {
    std::deque<Mirror::MadeAhead>& ahead = run.mirror.madeAhead;
    // The deepest first: a directory made ahead holds only directories
    // made after it.
    for (auto it = ahead.rbegin(); it != ahead.rend(); ++it)
        if (!*it->reached) removeEmptyDirectoryAt(it->parent, it->name);
    for (const Mirror::MadeAhead& made : ahead) closeDirectory(made.parent);
    ahead.clear();
}

void leaveTree(Run& run) {
    leaveDirectories(run, 1);
    settleOutputs(run);
}

void reportUnlistedDirectory(Run& run, const char* path, int error) {
    std::string line;
    if (error == 0) {
        line = "Refusing to walk ";
        line += path;
        line += ": it is the root directory\n";
    } else if (error == kWalkDirectoryMoved) {
        line = "Unable to finish directory ";
        line += path;
        line += ": it was moved or replaced during the walk\n";
    } else {
        line = "Unable to list directory ";
        line += path;
        line += ": ";
        line += std::strerror(error);
        line += "\n";
    }
    run.printInTurn(line);
}

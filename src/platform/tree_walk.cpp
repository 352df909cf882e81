// Directory-tree walk, the part every host shares: depth-first, pre-order,
// every entry in the order its directory's listing gives, each handed to the
// callback before anything below it. The host (tree_walk_host.h) lists,
// tells what an entry is, and goes down into directories and back up.
//
// A directory's whole listing is read before its first entry is handled, so
// files and directories that the callback creates there are not met by the
// same walk.
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/tree_walk_host.h"

namespace {

// Set by the callback of the entry being handled (treeWalkSkipSubtree),
// cleared before each callback.
bool skipRequested = false;

struct Walk {
    const TreeWalkCallback& callback;
    const TreeWalkErrorReport& report;
    walk::Place& place;
    bool failed = false;  // some directory could not be listed
    std::string path;     // the walked directory's path, extended per entry

    void fail(const std::string& what, int error) {
        failed = true;
        if (report) report(what.c_str(), error);
    }
};

int walkDirectory(Walk& w, int depth) {
    std::vector<walk::Listed> names;
    if (!w.place.list(names)) {
        w.fail(w.path, errno);
        return 0;
    }
    const std::size_t base = w.path.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const walk::Listed& listed = names[i];
        w.path.resize(base);
        walk::appendEntryName(w.path, listed.name);
        walk::EntryFacts facts;
        if (!w.place.describe(listed, facts)) {
            if (errno != ENOENT) w.fail(w.path, errno);  // else gone since the listing was read
            continue;
        }

        skipRequested = false;
        const WalkEntry entry{w.path.c_str(), listed.name.c_str(), w.place.current(), depth, facts.attrib, facts.isLink};
        const int r = w.callback(entry);
        if (r != 0) {
            w.path.resize(base);
            return r;
        }
        if (!facts.walkInside || skipRequested) continue;

        int inner = 0;
        switch (w.place.enter(listed, i)) {
            case walk::Descent::Entered: inner = walkDirectory(w, depth + 1); break;
            case walk::Descent::Passed: break;
            case walk::Descent::Failed: w.fail(w.path, errno); break;
        }
        const bool back = w.place.leave();
        w.path.resize(base);
        if (inner != 0) return inner;
        if (!back) {
            // The rest of this directory cannot be reached as the one listed.
            w.fail(w.path, kWalkDirectoryMoved);
            return 0;
        }
    }
    w.path.resize(base);
    return 0;
}

}  // namespace

void treeWalkSkipSubtree() { skipRequested = true; }

int treeWalk(const std::string& dir, const TreeWalkCallback& callback, const TreeWalkErrorReport& report) {
    int error = 0;
    const std::unique_ptr<walk::Place> place = walk::openTop(dir, error);
    if (!place) {
        if (report) report(dir.c_str(), error);
        return -1;
    }
    // Entry paths are always the directory's path as given, a separator
    // and the name.
    Walk w{callback, report, *place, false, dir};
    const int r = walkDirectory(w, 1);
    if (r != 0) return r;
    return w.failed ? -1 : 0;
}

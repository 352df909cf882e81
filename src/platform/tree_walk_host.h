// The host's half of the directory-tree walk: the walk's place in the tree
// (the directory being listed and the ones above it), what a listed name
// is, and the way down into a directory and back up. tree_walk.cpp holds
// the half every host shares: the order of the visit, the callback and its
// requests to skip, and the reports. One implementation per host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace walk {

// One name of a directory's listing, with what the listing told of it in
// the host's own terms (the type of a POSIX listing, the attribute bits of
// a Windows one).
struct Listed {
    std::string name;  // UTF-8, as the callback gets it
    std::uint32_t told = 0;
};

// What the callback is told of an entry, and whether the walk goes into it.
struct EntryFacts {
    int attrib = 0;
    bool isLink = false;
    bool walkInside = false;  // a directory to walk, unless the callback skips it
};

// How going down into a directory went.
enum class Descent {
    Entered,  // its entries are walked
    Passed,   // passed over without a report: gone since it was listed, a
              // link by now, or one of its own ancestors
    Failed,   // could not be entered, errno set: reported
};

// The directories from the walked one down to the one being listed.
class Place {
public:
    virtual ~Place() = default;
    // The directory being listed, open.
    virtual DirHandle current() const = 0;
    // The names in the current directory in listing order, "." and ".."
    // left out; false (errno set) when it cannot be listed.
    virtual bool list(std::vector<Listed>& names) = 0;
    // What the listed `entry` of the current directory is; false (errno
    // set) when that cannot be told, with ENOENT when it has gone since
    // the listing was read.
    virtual bool describe(const Listed& entry, EntryFacts& facts) = 0;
    // Goes down into `entry`, the `index`-th name of the current listing, a
    // directory. Whatever comes of it, the place is one level deeper until
    // leave() (at a directory out of reach, unless it was entered).
    virtual Descent enter(const Listed& entry, std::size_t index) = 0;
    // Comes back up one level. False when the directory above can no longer
    // be reached as the one that was entered (it was moved or replaced).
    virtual bool leave() = 0;
};

// Opens the top directory `dir` for its walk. nullptr with `error` set when
// it cannot be walked: the system's error number, or 0 for the root of the
// file system (or of a drive), whose walk would take in everything.
std::unique_ptr<Place> openTop(const std::string& dir, int& error);

// Appends the host's separator and `name` to `path`, the entry path of the
// directory being listed.
void appendEntryName(std::string& path, const std::string& name);

}  // namespace walk

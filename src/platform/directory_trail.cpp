// A trail of directories with a bounded number of them open (see
// DirectoryTrail in platform.h), over the host's directory handles.
//
// The open levels are the nearest ones: entering a level lets go of the
// shallowest one open when kHeldDirectories are, and leaving one closes it
// and opens its parent again where that was let go. Going down and back up
// a chain of any length therefore opens each directory at most twice.
#include <cerrno>

#include "platform.h"

namespace {

// The identity of the open directory `dir`; false when it cannot be told.
bool idOfDirectory(DirHandle dir, FileId& id) { return fileIdAt(dir, ".", id); }

// Opens `name` below `dir` as the directory whose identity is `want`; -1
// when there is none there, or another one, or a link.
DirHandle openSameDirectory(DirHandle dir, const std::string& name, const FileId& want) {
    const DirHandle d = openDirectoryAt(dir, name);
    if (d == -1) return -1;
    FileId id;
    if (idOfDirectory(d, id) && id == want) return d;
    closeDirectory(d);
    return -1;
}

}  // namespace

DirectoryTrail::DirectoryTrail(DirHandle start) {
    Level top;
    top.dir = start;
    idOfDirectory(start, top.id);
    levels_.push_back(std::move(top));
}

DirectoryTrail::~DirectoryTrail() {
    for (std::size_t i = 1; i < levels_.size(); ++i) closeDirectory(levels_[i].dir);
}

bool DirectoryTrail::enter(const std::string& name) {
    Level next;
    next.name = name;
    const DirHandle from = current();
    next.dir = from == -1 ? -1 : openDirectoryAt(from, name);
    if (next.dir == -1 || !idOfDirectory(next.dir, next.id)) {
        const int error = from == -1 ? ENOENT : errno;
        closeDirectory(next.dir);
        next.dir = -1;
        next.reachable = false;
        levels_.push_back(std::move(next));
        errno = error;
        return false;
    }
    levels_.push_back(std::move(next));
    ++held_;
    holdNoMore();
    return true;
}

// Lets go of the shallowest open levels beyond kHeldDirectories: with two
// or more held, never the current one nor the one above it.
void DirectoryTrail::holdNoMore() {
    for (std::size_t i = 1; held_ > kHeldDirectories && i < levels_.size(); ++i) {
        if (levels_[i].dir == -1) continue;
        closeDirectory(levels_[i].dir);
        levels_[i].dir = -1;
        --held_;
    }
}

bool DirectoryTrail::leave() {
    if (levels_.size() < 2) return current() != -1;
    const DirHandle child = levels_.back().dir;
    const std::size_t up = levels_.size() - 2;
    const bool reached = levels_[up].dir != -1 || (levels_[up].reachable && reopen(up, child));
    if (child != -1) {
        closeDirectory(child);
        --held_;
    }
    levels_.pop_back();
    holdNoMore();
    return reached;
}

// Opens the let-go level `level` again, from its child `child` when that is
// open, else name by name from the nearest open level above it.
bool DirectoryTrail::reopen(std::size_t level, DirHandle child) {
    Level& target = levels_[level];
    if (child != -1) {
        const DirHandle d = openSameDirectory(child, "..", target.id);
        if (d != -1) {
            target.dir = d;
            ++held_;
            return true;
        }
    }
    // The child was moved elsewhere (or is out of reach itself): the
    // directory may still be where it was entered.
    std::size_t from = level;
    while (levels_[from].dir == -1) --from;  // the start is always open
    DirHandle d = levels_[from].dir;
    for (std::size_t i = from + 1; i <= level; ++i) {
        const DirHandle next = levels_[i].reachable ? openSameDirectory(d, levels_[i].name, levels_[i].id) : -1;
        if (i > from + 1) closeDirectory(d);
        d = next;
        if (d == -1) break;
    }
    if (d == -1) {
        target.reachable = false;
        return false;
    }
    target.dir = d;
    ++held_;
    return true;
}

bool DirectoryTrail::revisits() const {
    if (levels_.size() < 2 || !levels_.back().reachable) return false;
    for (std::size_t i = 0; i + 1 < levels_.size(); ++i)
        if (levels_[i].id == levels_.back().id) return true;
    return false;
}

bool DirectoryTrail::passesThrough(const FileId& id) const {
    for (const Level& l : levels_)
        if (l.reachable && l.id == id) return true;
    return false;
}

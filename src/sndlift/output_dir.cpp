/*
 * Creates and opens the output directory, and makes directories below it on request. prepare comes
 * first and sets both the handle and the prefix that makeParents relies on; settle comes after the
 * last write, and the destructor closes the handle.
 */
#include "output_dir.h"

#include <cerrno>
#include <cstring>

#include "engine/format_line.h"

OutputDir::~OutputDir() {
    if (root_ != kWorkingDirectory) closeDirectory(root_);
}

bool OutputDir::prepare(const std::string& dir, FileMode mode, std::string& error) {
    const std::string path = withoutTrailingSeparator(hostPathSpelling(dir));
    // Every missing directory on the way, the last with the mirror's bits.
    for (size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && !isPathSeparator(path[at])) continue;
        // Skips a leading or doubled separator: "/a//b" tries "/a", then "/a//b".
        if (at == 0 || isPathSeparator(path[at - 1])) continue;
        const std::string upTo = path.substr(0, at);
        const bool last = at == path.size();
        if (makeDirectoryAt(kWorkingDirectory, upTo, last ? mode : 0777)) {
            if (last) {
                madeMode_ = mode;
            } else if (const DirHandle made = openDirectoryAt(kWorkingDirectory, upTo + "/."); made != -1) {
                settleDirectoryMode(made, 0777);
                closeDirectory(made);
            }
        }
    }
    // "/." so that a link the user gave as the directory leads to it.
    root_ = openDirectoryAt(kWorkingDirectory, path + "/.");
    if (root_ == -1) {
        error = sndlift::formatLine("Unable to use %s as the output directory: %s", dir.c_str(), std::strerror(errno));
        // Back to the working directory, so that the destructor does not close an invalid handle.
        root_ = kWorkingDirectory;
        return false;
    }
    prefix_ = path;
    if (!prefix_.empty() && !isPathSeparator(prefix_.back())) prefix_ += '/';
    return true;
}

void OutputDir::makeParents(const std::string& path) const {
    if (prefix_.empty()) return;
    // Starts past the prefix and stops at separators: with "out/", "out/a/b.wav" makes "out/a"
    // only.
    for (size_t at = prefix_.size(); at < path.size(); ++at)
        if (isPathSeparator(path[at]) && !isPathSeparator(path[at - 1])) makeDirectoryAt(kWorkingDirectory, path.substr(0, at));
}

void OutputDir::settle() {
    // Without a mode kept by prepare, the directory's bits are left alone.
    if (madeMode_ && root_ != kWorkingDirectory) settleDirectoryMode(root_, *madeMode_);
    madeMode_.reset();
}

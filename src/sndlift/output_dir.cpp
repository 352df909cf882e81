#include "output_dir.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "engine/format_line.h"

namespace {

DirHandle root = kWorkingDirectory;
std::string prefix;
std::optional<FileMode> madeMode;  // set when this run made the directory

}  // namespace

bool prepareOutputDir(const std::string& dir, FileMode mode, std::string& error) {
    const std::string path = withoutTrailingSeparator(hostPathSpelling(dir));
    // Every missing directory on the way, the last with the mirror's bits.
    for (size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && !isPathSeparator(path[at])) continue;
        if (at == 0 || isPathSeparator(path[at - 1])) continue;
        const std::string upTo = path.substr(0, at);
        const bool last = at == path.size();
        if (makeDirectoryAt(kWorkingDirectory, upTo, last ? mode : 0777)) {
            if (last) {
                madeMode = mode;
            } else if (const DirHandle made = openDirectoryAt(kWorkingDirectory, upTo + "/."); made != -1) {
                settleDirectoryMode(made, 0777);
                closeDirectory(made);
            }
        }
    }
    // "/." so that a link the user gave as the directory leads to it.
    root = openDirectoryAt(kWorkingDirectory, path + "/.");
    if (root == -1) {
        error = sndlift::formatLine("Unable to use %s as the output directory: %s", dir.c_str(), std::strerror(errno));
        root = kWorkingDirectory;
        return false;
    }
    prefix = path;
    if (!prefix.empty() && !isPathSeparator(prefix.back())) prefix += '/';
    return true;
}

void clearOutputDir() {
    if (root != kWorkingDirectory) closeDirectory(root);
    root = kWorkingDirectory;
    prefix.clear();
    madeMode.reset();
}

DirHandle outputRoot() { return root; }

const std::string& outputPrefix() { return prefix; }

void makeOutputParents(const std::string& path) {
    if (prefix.empty()) return;
    for (size_t at = prefix.size(); at < path.size(); ++at)
        if (isPathSeparator(path[at]) && !isPathSeparator(path[at - 1])) makeDirectoryAt(kWorkingDirectory, path.substr(0, at));
}

void settleOutputDir() {
    if (madeMode && root != kWorkingDirectory) settleDirectoryMode(root, *madeMode);
    madeMode.reset();
}

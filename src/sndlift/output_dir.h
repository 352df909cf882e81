// The directory that receives the outputs when --output-dir names one: made
// when missing, then the root of the mirror and of every output path.
#pragma once

#include <optional>
#include <string>

#include "platform.h"

class OutputDir {
public:
    OutputDir() = default;
    ~OutputDir();
    OutputDir(const OutputDir&) = delete;
    OutputDir& operator=(const OutputDir&) = delete;

    // Makes `dir` (and the directories above it that are missing, which get
    // the usual bits) when it is not there, the last one with the bits
    // `mode` as a mirror directory takes them, and opens it. False, with
    // `error` the line saying why, when it cannot be made or opened.
    bool prepare(const std::string& dir, FileMode mode, std::string& error);
    // The directory the outputs go below: the one prepared, else the
    // working directory.
    DirHandle root() const { return root_; }
    // What an output path relative to the output root is prefixed with to
    // be one relative to the working directory: "DIR/", or "" without one.
    const std::string& prefix() const { return prefix_; }
    // Makes the directories between the output root and the output `path`
    // (relative to the working directory, below prefix()) that are missing,
    // with the usual bits: the mirror of a file argument below the first
    // one's directory.
    void makeParents(const std::string& path) const;
    // Gives a directory prepare made its bits, once nothing more is
    // written in it.
    void settle();

private:
    DirHandle root_ = kWorkingDirectory;
    std::string prefix_;
    std::optional<FileMode> madeMode_;  // set when this run made the directory
};

// The directory that receives the outputs when --output-dir names one: made
// when missing, then the root of the mirror and of every output path.
#pragma once

#include <string>

#include "platform.h"

// Makes `dir` (and the directories above it that are missing, which get the
// usual bits) when it is not there, the last one with the bits `mode` as a
// mirror directory takes them, and opens it. False, with `error` the line
// saying why, when it cannot be made or opened.
bool prepareOutputDir(const std::string& dir, FileMode mode, std::string& error);
// The directory the outputs go below: the one prepared, else the working
// directory.
DirHandle outputRoot();
// What an output path relative to the output root is prefixed with to be
// one relative to the working directory: "DIR/", or "" without one.
const std::string& outputPrefix();
// Makes the directories between the output root and the output `path`
// (relative to the working directory, below outputPrefix()) that are
// missing, with the usual bits: the mirror of a file argument below the
// first one's directory.
void makeOutputParents(const std::string& path);
// Back to the working directory as the output root (the directory
// prepared, if any, closed): the state of a run without --output-dir.
void clearOutputDir();
// Gives a directory prepareOutputDir made its bits, once nothing more is
// written in it.
void settleOutputDir();

// One input converted ahead of its turn (--jobs), as a task of the pool
// (file_pool.h).
#pragma once

#include <memory>
#include <string>

#include "file_pool.h"

class Run;
struct InputPlace;
struct DirectoryCopies;

// The task of the input `path` (its output path `rel`), read and written
// where `place` says through the directory handles `copies`, which outlive
// the walk's stay in them.
std::unique_ptr<PoolTask> makeFileTask(Run& run, const std::string& path, const std::string& rel,
                                       const InputPlace& place, std::shared_ptr<DirectoryCopies> copies);

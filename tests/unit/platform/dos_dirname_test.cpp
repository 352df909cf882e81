// Directory part of a file argument by the DOS rules.
#include <gtest/gtest.h>

#include "platform.h"

namespace {

TEST(DosDirname, Table) {
    // Either slash separates, and a run of them before the name is dropped whole. A root keeps its
    // slash as typed, and a bare drive gives "X:." because "X:name.sph" is relative to that
    // drive's current directory, not its root.
    const std::pair<const char*, const char*> cases[] = {
        {"name.sph", "."},
        {"dir/name.sph", "dir"},
        {"dir\\name.sph", "dir"},
        {"dir//name.sph", "dir"},
        {"dir\\/name.sph", "dir"},
        {"a/b/c/name.sph", "a/b/c"},
        {"a\\b/name.sph", "a\\b"},
        {"/name.sph", "/"},
        {"\\name.sph", "\\"},
        {"/data/name.sph", "/data"},
        {"X:name.sph", "X:."},
        {"X:/name.sph", "X:/"},
        {"X:\\name.sph", "X:\\"},
        {"X:dir/name.sph", "X:dir"},
        {"c:/speech/data/x.sph", "c:/speech/data"},
    };
    for (auto [path, dir] : cases) EXPECT_EQ(dosDirname(path), dir) << path;
}

}  // namespace

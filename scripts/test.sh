#!/usr/bin/env bash
# Builds everything and runs the whole test suite in the release build
# (`cmake --workflow --preset release`), after installing what the build and
# the tests need when it is missing (scripts/install_deps.sh build test).
#
#   scripts/test.sh
#
# Where the packages cannot be installed, the suite still runs with what
# there is: tests whose peer tool (sox, ffmpeg, python3) is missing are
# skipped, each with a line naming the tool. Under CI=true nothing may be
# missing: a package that cannot be installed, or a missing tool, fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

if ! scripts/install_deps.sh build test; then
  [ "${CI:-}" != true ] || exit 1
  for tool in cmake c++; do
    command -v "$tool" >/dev/null 2>&1 || { echo "test.sh: $tool not found: nothing can be built" >&2; exit 1; }
  done
  echo "test.sh: going on with what there is; tests that need a missing tool are skipped"
fi

# The presets fix no number of jobs: as many as there are processors here
# (nproc, which honours taskset), unless the environment says otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset release

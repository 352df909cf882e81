#!/usr/bin/env bash
# Builds every command of the project (in build/demo, without the test
# suite) after installing what the build needs when it is missing
# (scripts/install_deps.sh build), then converts the shipped samples
# (samples/*.sph) into demo-out/, reporting each file.
#
#   scripts/demo.sh          (JOBS=N for N parallel compile jobs; default: nproc)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install_deps.sh build

build="$root/build/demo"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSNDLIFT_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
echo "built in build/demo:" $(cd "$build" && find . -maxdepth 1 -type f -perm -u+x -printf '%f\n' | LC_ALL=C sort)

rm -rf demo-out && mkdir demo-out && cd demo-out
"$build/sndlift" -v "$root"/samples/*.sph
ls -l

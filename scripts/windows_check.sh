#!/usr/bin/env bash
# The Windows build, checked on this Linux machine: every command cross-built
# with MinGW-w64 into build/mingw/*.exe, the unit tests run under Wine
# (cmake --workflow --preset mingw), then the end-to-end suite run against
# the .exe files under Wine (cmake --workflow --preset mingw-e2e).
#
# Wine runs quietly (WINEDEBUG=-all) in a prefix of its own inside the build
# tree, whose server is stopped at the end whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."

# cmake and the native build (the end-to-end suite is a Linux program), the
# test peers and GoogleTest's sources, MinGW-w64 and Wine.
scripts/install_deps.sh build test windows

export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/mingw/wineprefix"
mkdir -p "$WINEPREFIX"
stopWine() { wineserver -k >/dev/null 2>&1 || true; }
trap stopWine EXIT
# One server kept running until the end, started before anything else
# (wineboot leaves a server of its own running for a while, and a second
# `wineserver -p` then fails), and the prefix made once: tests running in
# parallel would otherwise race to start it (and a server that ends between
# two tests is started again by the next ones).
wineserver -p
wineboot --init >/dev/null 2>&1

cmake --workflow --preset mingw
cmake --workflow --preset mingw-e2e

# The zip a Windows user unpacks: the .exe files and the manual pages as text.
(cd build/mingw && cpack -G ZIP >/dev/null)
listing=$(cmake -E tar tf build/mingw/sndlift-*-win64.zip)
for f in sndlift.exe sndlift-cat.exe sndlift.txt sndlift-cat.txt; do
  grep -q "/$f\$" <<<"$listing" || { echo "windows_check: $f is not in the zip" >&2; exit 1; }
done
echo "windows_check: sndlift.exe, its unit tests and the end-to-end suite under Wine, and the zip: done"

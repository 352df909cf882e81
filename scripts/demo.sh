#!/usr/bin/env bash
# Builds sndlift and converts the shipped samples into demo-out/ (verbose).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target sndlift >/dev/null
rm -rf demo-out && mkdir demo-out && cd demo-out
"$root/build/release/sndlift" -v "$root"/samples/*.sph
ls -l

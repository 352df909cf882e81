#!/usr/bin/env bash
# The Python package from a clean copy of the tracked files: installed with
# pip from the source tree into one virtual environment, built as a source
# distribution and a wheel made from it, the wheel installed into another
# (both with the system's site packages, for NumPy, soundfile and pytest),
# then the tests in tests/python run against the wheel, beside the `sndlift`
# and `sndlift-cat` commands of the release build.
#
#   scripts/python_check.sh        (PYTHON: the interpreter, default /usr/bin/python3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
python="${PYTHON:-/usr/bin/python3}"
"$root/scripts/install_deps.sh" build python
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The commands the tests compare with.
build="$root/build/release"
[ -f "$build/CMakeCache.txt" ] || (cd "$root" && cmake --preset release >/dev/null)
cmake --build "$build" --target sndlift sndlift-cat -j"$(nproc)" >/dev/null
export SNDLIFT_BIN="$build/sndlift" SNDLIFT_CAT_BIN="$build/sndlift-cat"

# Only what git tracks: a file the package needs but git lacks fails here.
src="$work/src"
mkdir "$src"
git -C "$root" ls-files -z | (cd "$root" && xargs -0 cp --parents -t "$src")

echo "== pip install from the source tree"
"$python" -m venv --system-site-packages "$work/venv-pip"
"$work/venv-pip/bin/python" -m pip install -q --no-index --no-build-isolation "$src"
(cd "$work" && "$work/venv-pip/bin/python" -c '
import sys, sndlift
assert sndlift.__file__.startswith(sys.prefix), sndlift.__file__
data, rate = sndlift.read(sys.argv[1], dtype="int16")
assert rate == 16000 and data.shape == (16000, 2), (rate, data.shape)
print("sndlift", sndlift.__version__, "reads", sys.argv[1].rsplit("/", 1)[-1])
' "$src/tests/fixtures/synthetic/s16-v2-stereo.sph")

echo "== source distribution, and the wheel built from it"
# Without --wheel or --sdist, build makes the source distribution and then
# the wheel from that alone: a source the extension needs but the
# distribution lacks fails here.
(cd "$src" && "$python" -m build --no-isolation --outdir "$work/dist" . >"$work/build.log" 2>&1) ||
  { cat "$work/build.log"; exit 1; }
wheel=$(ls "$work"/dist/sndlift-*.whl)
echo "built $(basename "$(ls "$work"/dist/sndlift-*.tar.gz)") and $(basename "$wheel")"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install -q --no-index "$wheel"

echo "== tests"
status=0
(cd "$work" && CI="${CI:-}" "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$src/tests/python") || status=$?
if [ "$status" -eq 5 ]; then
  echo "python_check: pytest collected no tests" >&2
  exit 1
fi
exit "$status"

#!/usr/bin/env bash
# The Python package's reading speed: sndlift.read(path, dtype='int16') of an
# hour of 16 kHz Shorten speech against `sndlift-cat -f raw` of the same file
# to /dev/null (or `sndlift -f raw` where sndlift-cat is not built), and
# sndlift.read of stored files (an hour of 16 kHz mono 16-bit, in both byte
# orders) against soundfile.read of the same files, in 'int16' and 'float64'.
# Medians of alternating rounds, timed inside one Python process (the
# command's time is its whole run).
#
#   bench/python_bench.sh [SECONDS] [ROUNDS]   (defaults 3600 and 7)
# Results go to bench/results/python.tsv (case, tool, seconds, ratio).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-3600}"
rounds="${2:-7}"
python="${PYTHON:-/usr/bin/python3}"
build="${BUILD_DIR:-$root/build/release}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target sndlift shorten_gen -j4 >/dev/null
if cmake --build "$build" --target sndlift-cat -j4 >/dev/null 2>&1 && [ -x "$build/sndlift-cat" ]; then
  peer=("$build/sndlift-cat" -f raw)
else
  echo "sndlift-cat is not built: comparing with sndlift -f raw (which writes its output file)" >&2
  peer=("$build/sndlift" -f raw)
fi
work="${BENCH_WORK:-$root/bench/out/python}"
rm -rf "$work" && mkdir -p "$work/out"

# The package, installed into a virtual environment of its own.
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install -q --no-index --no-build-isolation "$root"

"$build/bench/shorten_gen" speech16 "$secs" "$work/speech16.sph"
samples=$((secs * 16000))
for order in 01 10; do
  {
    printf 'NIST_1A\n   1024\n'
    printf 'channel_count -i 1\nsample_count -i %d\nsample_rate -i 16000\n' "$samples"
    printf 'sample_n_bytes -i 2\nsample_byte_format -s2 %s\nsample_coding -s3 pcm\nend_head\n' "$order"
  } > "$work/head.txt"
  { cat "$work/head.txt"; head -c $((1024 - $(stat -c %s "$work/head.txt"))) /dev/zero | tr '\0' ' '
    head -c $((samples * 2)) /dev/urandom; } > "$work/stored$order.sph"
done
rm "$work/head.txt"
cat "$work"/*.sph > /dev/null   # warm the page cache for every contender alike

results="$root/bench/results"; mkdir -p "$results"
printf 'Python reading, %s s of audio per input, %s rounds, %s\n' "$secs" "$rounds" "$(date -u +%F)" >&2
(cd "$work/out" && "$work/venv/bin/python" "$root/bench/python_bench.py" "$rounds" "$work/speech16.sph" \
  "$work/stored01.sph" "$work/stored10.sph" -- "${peer[@]}") > "$results/python.tsv"
rm -rf "$work"

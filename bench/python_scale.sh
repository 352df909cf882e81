#!/usr/bin/env bash
# Python reading a corpus at scale: a plain loop, a ThreadPoolExecutor,
# Dask (distributed) with process workers against one worker process of
# many threads, and a torch DataLoader with worker processes, over a
# generated corpus of two-channel 8 kHz mu-law Shorten files (telephone
# speech, as in Switchboard). Contenders whose module is missing (Debian's
# python3-distributed, python3-torch) are left out.
#
#   bench/python_scale.sh [FILES] [SECONDS] [WORKERS] [ROUNDS]   (defaults 500, 30, 8, 5)
# Results go to bench/results/python_scale_FILESxSECONDSs.tsv (contender,
# seconds, ratio to the loop).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
files="${1:-500}" secs="${2:-30}" workers="${3:-8}" rounds="${4:-5}"
python="${PYTHON:-/usr/bin/python3}"
bench_build shorten_gen
bench_workdir python_scale
mkdir corpus

"$python" -m venv --system-site-packages venv
venv/bin/python -m pip install -q --no-index --no-build-isolation "$bench_root"

# One file generated, the rest copies of it under their own names: the
# readers' work is the same, and the corpus is made in a moment.
"$build/bench/shorten_gen" phone-ulaw "$secs" corpus/sw00000.sph
for i in $(seq 1 $((files - 1))); do cp corpus/sw00000.sph "$(printf 'corpus/sw%05d.sph' "$i")"; done
cat corpus/*.sph > /dev/null   # warm the page cache

mkdir -p "$results"
printf 'Python at scale: %s files of %s s, %s workers, %s rounds, %s, load %s\n' \
  "$files" "$secs" "$workers" "$rounds" "$(date -u '+%F %H:%M UTC')" "$(cut -d' ' -f1-3 /proc/loadavg)" >&2
venv/bin/python "$bench_root/bench/python_scale.py" "$rounds" "$workers" corpus/*.sph \
  > "$results/python_scale_${files}x${secs}s.tsv"
printf 'load after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)" >&2
cd / && rm -rf "$work"

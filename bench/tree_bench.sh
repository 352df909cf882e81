#!/usr/bin/env bash
# Whole-tree speed: `sndlift -r` over a generated corpus-like tree of small
# SPHERE files (converted) and plain files (copied), into a fresh working
# directory, beside `cp -r` of the same tree, the floor of any mirror.
#
#   bench/tree_bench.sh [SPHERE_FILES [PLAIN_FILES [RUNS]]]   (10000 1000 3)
# BUILD_DIR (default build/release) holds the tools; SNDLIFT overrides the
# binary measured; BENCH_WORK the scratch directory (default bench/out/tree).
# Each contender runs RUNS times on a warm cache; the best time counts.
# Results also go to bench/results/tree.tsv (tool, seconds, peak KiB, ratio).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
nsph="${1:-10000}"; nplain="${2:-1000}"; runs="${3:-3}"
build="${BUILD_DIR:-$root/build/release}"
cmake --build "$build" --target sndlift measure make_tree >/dev/null
sndlift="${SNDLIFT:-$build/sndlift}"; measure="$build/bench/measure"
work="${BENCH_WORK:-$root/bench/out/tree}"
rm -rf "$work" && mkdir -p "$work" && cd "$work"

"$build/bench/make_tree" "$work/tree" "$nsph" "$nplain"
files=$((nsph + nplain))
find tree -type f -exec cat {} + > /dev/null   # warm the page cache for both alike

best() {  # best() LABEL CMD...: "seconds<TAB>peak KiB" of the fastest of $runs runs, fresh output each time
    local label="$1" t min="" line="" r; shift
    for ((i = 0; i < runs; i++)); do
        rm -rf "$work/dest" && mkdir "$work/dest"
        r=$(cd "$work/dest" && "$measure" "$label" "$@" | cut -f2,3)
        t=${r%%$'\t'*}
        if [[ -z "$min" ]] || awk -v a="$t" -v b="$min" 'BEGIN {exit !(a < b)}'; then min="$t"; line="$r"; fi
    done
    echo "$line"
}

ours_line=$(best sndlift "$sndlift" -r "$work/tree"); ours=${ours_line%%$'\t'*}
# Check the last sndlift run: every file there, SPHERE files as WAV files.
got=$(find dest -type f | wc -l); wavs=$(find dest -name '*.wav' | wc -l)
[[ "$got" -eq "$files" && "$wavs" -eq "$nsph" ]] || { echo "sndlift output incomplete: $got files, $wavs WAV" >&2; exit 1; }
floor_line=$(best cp-r cp -r "$work/tree" copy); floor=${floor_line%%$'\t'*}

printf 'tree of %d SPHERE files (4 KiB of samples each) and %d plain files, best of %d, %s\n' \
    "$nsph" "$nplain" "$runs" "$(date -u +%F)"
awk -v ours="$ours" -v floor="$floor" -v n="$files" 'BEGIN {
    printf "%-10s %9s %14s\n", "tool", "seconds", "us per file"
    printf "%-10s %9.3f %14.1f\n", "sndlift -r", ours, ours / n * 1e6
    printf "%-10s %9.3f %14.1f\n", "cp -r", floor, floor / n * 1e6
    printf "sndlift -r / cp -r: %.2f (target under 2)\n", ours / floor
}'
# The same in the common columns of bench/results (input_mib: the tree's bytes).
results="$root/bench/results"; mkdir -p "$results"
mib=$(du -sb "$work/tree" | awk '{printf "%.1f", $1 / 1048576}')
printf 'sndlift\t%s\ncp-r\t%s\n' "$ours_line" "$floor_line" |
  awk -F'\t' -v ours="$ours" -v mib="$mib" 'BEGIN {OFS="\t"; print "tool","seconds","peak_kib","ratio_to_sndlift","input_mib"}
    {print $1, $2, $3, $2 / ours, mib}' > "$results/tree.tsv"
rm -rf "$work"

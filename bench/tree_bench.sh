#!/usr/bin/env bash
# Whole-tree speed: `sndlift -r` over a generated corpus-like tree of small
# SPHERE files (converted) and plain files (copied), into a fresh working
# directory, beside `cp -r` of the same tree, the floor of any mirror.
#
#   bench/tree_bench.sh [SPHERE_FILES [PLAIN_FILES]]   (default 10000 1000)
# Results: bench/results/tree.tsv (input_mib: the tree's bytes), medians of
# RUNS alternating runs (see bench/lib.sh), each into a fresh directory. The
# mirrored tree (names and contents) is checked against the checksum
# recorded by earlier runs.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
nsph="${1:-10000}"; nplain="${2:-1000}"
bench_build sndlift measure make_tree
bench_workdir tree

"$build/bench/make_tree" "$work/tree" "$nsph" "$nplain"
files=$((nsph + nplain))
find tree -type f -exec cat {} + > /dev/null   # warm the page cache for both alike

c_sndlift() { rm -rf dest && mkdir dest && (cd dest && "$measure" sndlift "$sndlift" -r "$work/tree"); }
c_cp() { rm -rf dest && mkdir dest && (cd dest && "$measure" cp-r cp -r "$work/tree" copy); }
: > times.tsv
alternate times.tsv c_sndlift c_cp
write_results times.tsv "$(du -sb tree | awk '{printf "%.1f", $1 / 1048576}')" "$results/tree.tsv"
show_results "$results/tree.tsv" "tree of $nsph SPHERE files (4 KiB of samples each) and $nplain plain files"
awk -F'\t' -v n="$files" '$1 == "sndlift" {printf "sndlift -r: %.1f us per file\n", $2 / n * 1e6}' "$results/tree.tsv"

# The mirror of the last run: every file there, SPHERE files as WAV files,
# names and contents as before.
rm -rf dest && mkdir dest && (cd dest && "$sndlift" -r "$work/tree")
got=$(find dest -type f | wc -l); wavs=$(find dest -name '*.wav' | wc -l)
[[ "$got" -eq "$files" && "$wavs" -eq "$nsph" ]] || { echo "sndlift output incomplete: $got files, $wavs WAV" >&2; exit 1; }
(cd dest && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) > mirror.txt
check_sum "tree_${nsph}_${nplain}" mirror.txt
rm -rf "$work"

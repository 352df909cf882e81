#!/usr/bin/env bash
# Draws bench/results/performance.png from the measured results in
# bench/results/*.tsv: one bar chart per benchmark, seconds per tool,
# sndlift's bars (every tool whose name begins with sndlift) in blue, the
# others in grey, each bar labelled with its time.
# Every .tsv has a header line and the columns
#   tool  seconds  peak_kib  ratio_to_sndlift  input_mib
# (only tool, seconds and input_mib are drawn). Needs gnuplot (installed
# with the benchmarks' other packages when it is missing).
#
#   bench/plot_results.sh [RESULTS_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
results="${1:-$root/bench/results}"
out="$results/performance.png"

command -v gnuplot >/dev/null 2>&1 || "$root/scripts/install_deps.sh" bench

shopt -s nullglob
# Only files in the common format are drawn; others (a benchmark's own
# detailed table) are named and passed over.
header=$'tool\tseconds\tpeak_kib\tratio_to_sndlift\tinput_mib'
all=()
for f in "$results"/*.tsv; do
  if [ "$(head -n 1 "$f")" = "$header" ]; then all+=("$f"); else echo "not drawn (other columns): $(basename "$f")"; fi
done
[ ${#all[@]} -gt 0 ] || { echo "no results in the common format in $results" >&2; exit 1; }
# Panels in a fixed order: stored data, Shorten decoding, trees, the rest.
rank() {
  case "$(basename "$1" .tsv)" in stored_options) echo 2 ;; stored*) echo 1 ;; shorten_speech) echo 3 ;; shorten*) echo 4 ;; tree*) echo 5 ;; *) echo 6 ;; esac
}
mapfile -t files < <(for f in "${all[@]}"; do printf '%s\t%s\n' "$(rank "$f")" "$f"; done | sort -t$'\t' -k1,1n -k2,2 | cut -f2)

# Panel titles for the benchmarks we know; any other file is titled by name.
title_of() {
  local name mib
  name="$(basename "$1" .tsv)"
  mib="$(awk -F'\t' 'NR == 2 {print $5}' "$1")"
  case "$name" in
    stored_options) echo "Stored 16-bit stereo, ${mib} MiB: one channel, mu-law" ;;
    stored*) echo "Stored 16-bit stereo to WAV, ${mib} MiB" ;;
    shorten_speech) echo "Shorten decode: 16 kHz mono 16-bit speech, ${mib} MiB" ;;
    shorten_phone) echo "Shorten decode: 8 kHz 2-channel mu-law, ${mib} MiB" ;;
    tree) echo "Whole tree (-r) against cp -r, ${mib} MiB" ;;
    *) echo "$name (${mib} MiB)" ;;
  esac
}

n=${#files[@]}
if [ "$n" -le 3 ]; then rows=1; cols=$n; else rows=2; cols=$(((n + 1) / 2)); fi
width=$((cols * 460)); height=$((rows * 400))

script="$(mktemp)"
trap 'rm -f "$script"' EXIT
{
  echo "set terminal pngcairo size $width,$height font 'sans,10' noenhanced"
  echo "set output '$out'"
  echo "set datafile separator '\t'"
  echo "set multiplot layout $rows,$cols title 'sndlift against other tools: wall-clock seconds (lower is better)'"
  echo "set style fill solid 0.85 border -1"
  echo "set boxwidth 0.6"
  echo "set grid ytics"
  echo "set key off"
  echo "set ylabel 'seconds'"
  echo "set xtics rotate by -25 nomirror"
  echo "set ytics nomirror"
  for f in "${files[@]}"; do
    max="$(awk -F'\t' 'NR > 1 && $2 + 0 > m {m = $2 + 0} END {print m}' "$f")"
    echo "set title '$(title_of "$f")'"
    echo "set yrange [0:$max * 1.2]"
    echo "set xrange [-0.6:*]"
    echo "plot '$f' skip 1 using 0:2:(strcol(1)[1:7] eq 'sndlift' ? 0x1f5fa8 : 0x9a9a9a):xtic(1) with boxes lc rgb variable, \\"
    echo "     '' skip 1 using 0:2:(sprintf('%.3f', \$2)) with labels offset 0,0.8"
  done
  echo "unset multiplot"
} >"$script"

gnuplot "$script"
echo "wrote $out from ${#files[@]} result file(s): $(for f in "${files[@]}"; do basename "$f"; done | tr '\n' ' ')"

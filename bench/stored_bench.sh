#!/usr/bin/env bash
# Stored-sample conversion speed: a large 16-bit stereo SPHERE file with the
# most significant byte first (every sample needs its bytes exchanged for
# WAV), converted by sndlift, by sox and by ffmpeg, beside `dd bs=16k
# conv=swab` of the same file, the floor of any read-exchange-write.
#
#   bench/stored_bench.sh [MEGABYTES]   (default 200)
# Results go to bench/results/stored.tsv (tool, seconds, peak KiB, ratio).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mb="${1:-200}"
build="${BUILD_DIR:-$root/build/release}"
cmake --build "$build" --target sndlift measure >/dev/null
sndlift="$build/sndlift"; measure="$build/bench/measure"
work="${BENCH_WORK:-$root/bench/out/stored}"
rm -rf "$work" && mkdir -p "$work/sndlift" && cd "$work"

bytes=$((mb * 1024 * 1024))
samples=$((bytes / 4))
{
  printf 'NIST_1A\n   1024\n'
  printf 'channel_count -i 2\nsample_count -i %d\nsample_rate -i 16000\n' "$samples"
  printf 'sample_n_bytes -i 2\nsample_byte_format -s2 10\nsample_coding -s3 pcm\nend_head\n'
} > head.txt
{ cat head.txt; head -c $((1024 - $(stat -c %s head.txt))) /dev/zero | tr '\0' ' '; head -c "$bytes" /dev/urandom; } > big.sph
rm head.txt
cat big.sph > /dev/null   # warm the page cache for every contender alike

results="$root/bench/results"; mkdir -p "$results"
{
  (cd sndlift && "$measure" sndlift "$sndlift" "$work/big.sph")
  "$measure" "dd-bs16k-swab" dd if=big.sph of=dd.out bs=16k conv=swab status=none
  if command -v sox >/dev/null; then "$measure" sox sox big.sph sox.wav; fi
  if command -v ffmpeg >/dev/null; then "$measure" ffmpeg ffmpeg -v error -y -i big.sph ffmpeg.wav; fi
} > times.tsv

floor=$(awk -F'\t' '$1 ~ /^dd/ {print $2}' times.tsv)
ours=$(awk -F'\t' '$1 == "sndlift" {print $2}' times.tsv)
printf 'stored 16-bit stereo, byte order 10, %d MiB, %s\n' "$mb" "$(date -u +%F)"
printf '%-16s %9s %11s %14s\n' tool seconds "peak KiB" "x sndlift"
awk -F'\t' -v ours="$ours" '{printf "%-16s %9.3f %11d %14.2f\n", $1, $2, $3, $2 / ours}' times.tsv
awk -F'\t' -v floor="$floor" -v ours="$ours" 'BEGIN {printf "sndlift / dd floor: %.2f\n", ours / floor}'
awk -F'\t' -v ours="$ours" -v mb="$mb" 'BEGIN {OFS="\t"; print "tool","seconds","peak_kib","ratio_to_sndlift","input_mib"} {print $1,$2,$3,$2/ours,mb}' times.tsv > "$results/stored.tsv"
cmp <(tail -c +45 sndlift/big.wav) <(tail -c +1025 dd.out) && echo "sndlift data equals the dd floor's bytes"
rm -rf "$work"

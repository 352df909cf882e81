#!/usr/bin/env bash
# Shorten decoding speed. Two inputs made with the test encoder:
#   (a) an hour of 16 kHz mono 16-bit speech-like audio,
#   (b) an hour of 8 kHz two-channel mu-law telephone-like audio,
# decoded by sndlift to raw samples, beside ffmpeg's decode of the same
# SPHERE file to 16-bit samples (for (a); ffmpeg has no mu-law Shorten) and
# beside a plain read of the compressed file (`cat x > /dev/null`).
#
#   bench/shorten_bench.sh [SECONDS]   (default 3600)
# Results go to bench/results/shorten_speech.tsv and shorten_phone.tsv, in
# the common columns (tool, seconds, peak KiB, ratio to sndlift, compressed
# input MiB).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-3600}"
build="${BUILD_DIR:-$root/build/release}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target sndlift measure shorten_gen >/dev/null
sndlift="$build/sndlift"; measure="$build/bench/measure"; gen="$build/bench/shorten_gen"
work="${BENCH_WORK:-$root/bench/out/shorten}"
rm -rf "$work" && mkdir -p "$work/sndlift" && cd "$work"

"$gen" speech16 "$secs" speech16.sph
"$gen" phone-ulaw "$secs" phone.sph
cat speech16.sph phone.sph > /dev/null   # warm the page cache for every contender alike

times="$work/times.tsv"; : > "$times"
run() {   # INPUT LABEL CMD...
  local input="$1"; shift
  printf '%s\t' "$input" >> "$times"
  "$measure" "$@" >> "$times"
}
# sndlift writes its output file into the working directory (raw samples).
(cd sndlift && run speech16 sndlift "$sndlift" -f raw "$work/speech16.sph")
rm -f sndlift/speech16.raw
run speech16 "cat" cat speech16.sph
if command -v ffmpeg >/dev/null; then
  run speech16 ffmpeg ffmpeg -v error -i speech16.sph -f s16le -
fi
(cd sndlift && run phone sndlift "$sndlift" -f raw "$work/phone.sph")
run phone "cat" cat phone.sph

# Output sizes: 2 bytes per sample of (a), 2 one-byte channels of (b).
out_a=$((secs * 16000 * 2)); out_b=$((secs * 8000 * 2))
printf 'Shorten decoding, %s s of audio per input, %s\n' "$secs" "$(date -u +%F)"
printf '(a) speech16.sph: %d bytes -> %d bytes; (b) phone.sph: %d bytes -> %d bytes\n' \
  "$(stat -c %s speech16.sph)" "$out_a" "$(stat -c %s phone.sph)" "$out_b"
awk -F'\t' -v a="$out_a" -v b="$out_b" '
  { input[NR] = $1; tool[NR] = $2; secs[NR] = $3; kib[NR] = $4; if ($2 == "sndlift") ours[$1] = $3 }
  END {
    printf "%-9s %-8s %9s %10s %12s %12s\n", "input", "tool", "seconds", "peak KiB", "x sndlift", "output MB/s"
    for (i = 1; i <= NR; i++) {
      out = input[i] == "speech16" ? a : b
      rate = (tool[i] == "cat") ? "-" : sprintf("%.1f", out / secs[i] / 1e6)
      printf "%-9s %-8s %9.3f %10d %12.2f %12s\n", input[i], tool[i], secs[i], kib[i], secs[i] / ours[input[i]], rate
    }
  }' "$times"
results="$root/bench/results"; mkdir -p "$results"
for input in speech16 phone; do
  name=$([ "$input" = speech16 ] && echo shorten_speech || echo shorten_phone)
  mib=$(awk -v b="$(stat -c %s "$input.sph")" 'BEGIN {printf "%.1f", b / 1048576}')
  awk -F'\t' -v inp="$input" -v mib="$mib" 'BEGIN {OFS="\t"; print "tool","seconds","peak_kib","ratio_to_sndlift","input_mib"}
    $1 == inp { r[++n] = $0; if ($2 == "sndlift") ours = $3 }
    END { for (i = 1; i <= n; i++) { split(r[i], f, "\t"); print f[2], f[3], f[4], f[3] / ours, mib } }' "$times" > "$results/$name.tsv"
done

# The decoded samples agree with ffmpeg's.
if command -v ffmpeg >/dev/null; then
  (cd sndlift && "$sndlift" -f raw "$work/speech16.sph")
  cmp <(ffmpeg -v error -i speech16.sph -f s16le -) sndlift/speech16.raw && echo "sndlift's samples of (a) equal ffmpeg's"
fi
rm -rf "$work"

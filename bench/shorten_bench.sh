#!/usr/bin/env bash
# Shorten decoding speed. Two inputs made with the test encoder:
#   (a) an hour of 16 kHz mono 16-bit speech-like audio,
#   (b) an hour of 8 kHz two-channel mu-law telephone-like audio,
# decoded by sndlift to raw samples, beside ffmpeg's decode of the same
# SPHERE file to 16-bit samples (for (a); ffmpeg has no mu-law Shorten) and
# beside a plain read of the compressed file (`cat x > /dev/null`).
#
#   bench/shorten_bench.sh [SECONDS]   (default 3600)
# Results: bench/results/shorten_speech.tsv and shorten_phone.tsv (input_mib:
# the compressed file), medians of RUNS alternating runs (see bench/lib.sh).
# The samples of (a) are checked against ffmpeg's, and both outputs against
# the checksums recorded by earlier runs.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
secs="${1:-3600}"
bench_build sndlift measure shorten_gen
bench_workdir shorten
mkdir out

"$build/bench/shorten_gen" speech16 "$secs" speech16.sph
"$build/bench/shorten_gen" phone-ulaw "$secs" phone.sph
cat speech16.sph phone.sph > /dev/null   # warm the page cache for every contender alike

# sndlift writes its output file into the working directory (raw samples).
c_speech() { rm -f out/speech16.raw; (cd out && "$measure" sndlift "$sndlift" -f raw "$work/speech16.sph"); }
c_speech_cat() { "$measure" cat cat speech16.sph; }
c_speech_ffmpeg() { "$measure" ffmpeg ffmpeg -v error -i speech16.sph -f s16le -; }
c_phone() { rm -f out/phone.raw; (cd out && "$measure" sndlift "$sndlift" -f raw "$work/phone.sph"); }
c_phone_cat() { "$measure" cat cat phone.sph; }

: > times.tsv
contenders=(c_speech c_speech_cat)
command -v ffmpeg >/dev/null && contenders+=(c_speech_ffmpeg)
alternate times.tsv "${contenders[@]}"
write_results times.tsv "$(mib_of speech16.sph)" "$results/shorten_speech.tsv"
: > times.tsv
alternate times.tsv c_phone c_phone_cat
write_results times.tsv "$(mib_of phone.sph)" "$results/shorten_phone.tsv"

# Output sizes: 2 bytes per sample of (a), 2 one-byte channels of (b).
out_a=$((secs * 16000 * 2)); out_b=$((secs * 8000 * 2))
for t in speech:$out_a:"(a) 16 kHz mono speech" phone:$out_b:"(b) 8 kHz two-channel mu-law"; do
    IFS=: read -r name bytes title <<< "$t"
    show_results "$results/shorten_$name.tsv" "Shorten decoding, $title, $secs s"
    awk -F'\t' -v b="$bytes" '$1 == "sndlift" {printf "sndlift: %.1f MB/s of output\n", b / $2 / 1e6}' "$results/shorten_$name.tsv"
done

(cd out && "$sndlift" -f raw "$work/speech16.sph" && "$sndlift" -f raw "$work/phone.sph")
if command -v ffmpeg >/dev/null; then
    cmp <(ffmpeg -v error -i speech16.sph -f s16le -) out/speech16.raw && echo "sndlift's samples of (a) equal ffmpeg's"
fi
check_sum "shorten_speech_${secs}s" out/speech16.raw
check_sum "shorten_phone_${secs}s" out/phone.raw
rm -rf "$work"

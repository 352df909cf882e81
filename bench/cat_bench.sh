#!/usr/bin/env bash
# sndlift-cat, the pipeline command, against sndlift and flac:
#   (a) stored 16-bit data to raw: `sndlift-cat -f raw x.sph > /dev/null`
#       and `sndlift-cat -f raw -o FILE` against `sndlift -f raw` (which
#       writes a file), on a 200 MiB stored file;
#   (b) the same for an hour of 16 kHz Shorten-compressed speech;
#   (c) one second from the end of an hour of stored 16 kHz stereo, as WAV
#       and raw (a seek, then 64 KiB), against opening the file for --info;
#   (d) FLAC at level 5 of an hour of 16 kHz speech: `sndlift-cat -f flac`
#       on a stored SPHERE file against `flac -5` encoding the same samples
#       from a raw file.
#
#   bench/cat_bench.sh [MEBIBYTES [SECONDS]]   (defaults 200 and 3600)
# Results: bench/results/cat_stored.tsv, cat_shorten.tsv, cat_range.tsv and
# cat_flac.tsv in the common columns (see bench/lib.sh; in cat_range.tsv and
# cat_flac.tsv the ratio is to the first line). Every output is checked:
# sndlift-cat's raw samples against sndlift's, the range against the tail
# of the whole, the FLAC file by flac -t and decoded against the samples.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
mb="${1:-200}"
secs="${2:-3600}"
bench_build sndlift sndlift-cat measure stored_gen shorten_gen
cat_bin="${SNDLIFT_CAT:-$build/sndlift-cat}"
bench_workdir cat
mkdir out

# (a) and (b): the same file to raw samples. sndlift writes out/NAME.raw.
"$build/bench/stored_gen" "$mb" stored.sph
"$build/bench/shorten_gen" speech16 "$secs" speech16.sph
cat stored.sph speech16.sph > /dev/null   # warm the page cache for every contender alike
for input in stored speech16; do
    eval "c_sndlift() { rm -f out/$input.raw; (cd out && \"\$measure\" sndlift \"\$sndlift\" -f raw \"\$work/$input.sph\"); }"
    eval "c_cat_null() { \"\$measure\" 'sndlift-cat >/dev/null' \"\$cat_bin\" -f raw $input.sph; }"
    eval "c_cat_file() { rm -f out/cat.raw; \"\$measure\" 'sndlift-cat -o' \"\$cat_bin\" -f raw -o out/cat.raw $input.sph; }"
    : > times.tsv
    alternate times.tsv c_sndlift c_cat_null c_cat_file
    name=$([ "$input" = stored ] && echo cat_stored || echo cat_shorten)
    write_results times.tsv "$(mib_of $input.sph)" "$results/$name.tsv"
    show_results "$results/$name.tsv" "to raw samples: $input.sph ($(mib_of $input.sph) MiB)"
    (cd out && "$sndlift" -f raw "$work/$input.sph")
    "$cat_bin" -f raw "$input.sph" > out/cat.raw
    cmp out/$input.raw out/cat.raw && echo "sndlift-cat's raw samples equal sndlift's"
    rm -f out/*
done

# (c) the last second of an hour of 16 kHz stereo (230400000 bytes of samples).
rm -f stored.sph
"$build/bench/stored_gen" 220 hour.sph     # 220 MiB: 3604.48 s at 16 kHz, 2 channels
frames=$(( (220 << 20) / 4 ))
start=$((frames - 16000))
c_range_wav() { "$measure" 'sndlift-cat -s END-1s: (wav)' "$cat_bin" -s "$start": hour.sph; }
c_range_t() { "$measure" 'sndlift-cat -t 3603.48: (wav)' "$cat_bin" -t 3603.48: hour.sph; }
c_range_raw() { "$measure" 'sndlift-cat -s END-1s: (raw)' "$cat_bin" -f raw -s "$start": hour.sph; }
c_info() { "$measure" 'sndlift-cat --info' "$cat_bin" --info hour.sph; }
: > times.tsv
runs=$((runs * 4))   # runs of a few milliseconds: more of them
alternate times.tsv c_range_wav c_range_t c_range_raw c_info
write_results times.tsv "$(mib_of hour.sph)" "$results/cat_range.tsv"
show_results "$results/cat_range.tsv" "one second from the end of an hour of stored 16 kHz stereo"
runs=$((runs / 4))
"$cat_bin" -f raw -s "$start": hour.sph > out/range.raw
# The data's byte order is "10"; raw output is in the host's (little-endian here).
cmp out/range.raw <(tail -c 64000 hour.sph | dd conv=swab status=none) && echo "the range is the last second of the data"
[ "$("$cat_bin" -t 3603.48: hour.sph | wc -c)" = $((44 + 64000)) ] && echo "-t 3603.48: is the same 16000 frames"
rm -f hour.sph out/*

# (d) FLAC, level 5: the speech as a stored SPHERE file and as raw samples.
"$cat_bin" -f raw speech16.sph > speech.raw
samples=$(( $(stat -c %s speech.raw) / 2 ))
{ head="NIST_1A
   1024
channel_count -i 1
sample_count -i $samples
sample_rate -i 16000
sample_n_bytes -i 2
sample_byte_format -s2 01
sample_coding -s3 pcm
end_head
"; printf '%s' "$head"; head -c $((1024 - ${#head})) /dev/zero | tr '\0' ' '; cat speech.raw; } > speech.sph
cat speech.sph speech.raw > /dev/null
c_cat_flac() { "$measure" 'sndlift-cat -f flac' "$cat_bin" -f flac -l 5 -o out/cat.flac speech.sph; }
c_flac() { "$measure" 'flac -5' flac -s -f -5 --force-raw-format --endian=little --sign=signed --channels=1 \
               --bps=16 --sample-rate=16000 -o out/flac.flac speech.raw; }
if command -v flac >/dev/null; then
    : > times.tsv
    alternate times.tsv c_cat_flac c_flac
    write_results times.tsv "$(mib_of speech.raw)" "$results/cat_flac.tsv"
    show_results "$results/cat_flac.tsv" "FLAC level 5 of $secs s of 16 kHz speech"
    c_cat_flac > /dev/null && c_flac > /dev/null
    flac -s -t out/cat.flac && cmp <(flac -s -d -c --force-raw-format --endian=little --sign=signed out/cat.flac) speech.raw \
        && echo "flac accepts sndlift-cat's FLAC file and decodes the samples back"
    echo "sizes: sndlift-cat $(stat -c %s out/cat.flac) bytes, flac $(stat -c %s out/flac.flac) bytes"
fi
rm -rf "$work"

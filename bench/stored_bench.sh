#!/usr/bin/env bash
# Stored-sample conversion speed: a large 16-bit stereo SPHERE file with the
# most significant byte first (every sample needs its bytes exchanged for
# WAV), converted by sndlift, by sox and by ffmpeg, beside the floors of any
# read-exchange-write: bench/tools/swap_floor (read(), exchange in place,
# write(), 1 MiB aligned blocks), `dd conv=swab` with 16 KiB and with 1 MiB
# blocks. Then, on the first size, `-c 1` (one channel kept) and `-u`
# (16-bit linear to mu-law) against the plain conversion of the same file.
#
#   bench/stored_bench.sh [MEBIBYTES...]   (default 200)
# Results: bench/results/stored_<N>mib.tsv per size, stored_options.tsv;
# medians of RUNS alternating runs (see bench/lib.sh). Every output is
# checked: the plain conversion's samples against the floor's bytes, and
# each sndlift output against the checksum recorded by earlier runs.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
sizes=("${@:-200}")
bench_build sndlift measure swap_floor stored_gen
bench_workdir stored
mkdir out

c_sndlift() { rm -f out/big.wa?; (cd out && "$measure" sndlift "$sndlift" "$work/big.sph"); }
c_chan() { rm -f out/big.wa?; (cd out && "$measure" "sndlift -c 1" "$sndlift" -c 1 "$work/big.sph"); }
c_ulaw() { rm -f out/big.wa?; (cd out && "$measure" "sndlift -u" "$sndlift" -u "$work/big.sph"); }
c_floor() { rm -f out/floor; "$measure" swap-floor-1MiB "$build/bench/swap_floor" big.sph out/floor; }
c_dd16k() { rm -f out/dd; "$measure" dd-bs16k-swab dd if=big.sph of=out/dd bs=16k conv=swab status=none; }
c_dd1m() { rm -f out/dd; "$measure" dd-bs1M-swab dd if=big.sph of=out/dd bs=1M conv=swab status=none; }
c_sox() { rm -f out/sox.wav; "$measure" sox sox big.sph out/sox.wav; }
c_ffmpeg() { rm -f out/ffmpeg.wav; "$measure" ffmpeg ffmpeg -v error -y -i big.sph out/ffmpeg.wav; }

first=1
for mb in "${sizes[@]}"; do
    "$build/bench/stored_gen" "$mb" big.sph
    cat big.sph > /dev/null   # warm the page cache for every contender alike
    contenders=(c_sndlift c_floor c_dd16k c_dd1m)
    command -v sox >/dev/null && contenders+=(c_sox)
    command -v ffmpeg >/dev/null && contenders+=(c_ffmpeg)
    : > times.tsv
    alternate times.tsv "${contenders[@]}"
    rm -f out/*
    write_results times.tsv "$mb" "$results/stored_${mb}mib.tsv"
    show_results "$results/stored_${mb}mib.tsv" "stored 16-bit stereo, byte order 10, $mb MiB, to WAV"

    # The outputs: sndlift's samples are the floor's exchanged bytes.
    (cd out && "$sndlift" "$work/big.sph")
    "$build/bench/swap_floor" big.sph out/floor
    if [ -f out/big.wav ] && cmp <(tail -c +45 out/big.wav) <(tail -c +1025 out/floor); then
        echo "sndlift's samples equal the floor's bytes"
    else
        echo "stored $mb MiB: sndlift's output is missing or its samples differ from the floor's bytes" >&2
        exit 1
    fi
    check_sum "stored_${mb}mib" out/big.wav
    rm -f out/*

    if [ "$first" = 1 ]; then
        first=0
        : > times.tsv
        alternate times.tsv c_sndlift c_chan c_ulaw
        write_results times.tsv "$mb" "$results/stored_options.tsv"
        show_results "$results/stored_options.tsv" "stored options on the same $mb MiB file, against the plain conversion"
        for opt in "-c 1" "-u"; do
            # shellcheck disable=SC2086
            (cd out && "$sndlift" $opt "$work/big.sph")
            check_sum "stored_${mb}mib_${opt// /}" out/big.wa?   # -c 1 writes big.wa1
            rm -f out/big.wa?
        done
    fi
    rm -f big.sph
done
rm -rf "$work"

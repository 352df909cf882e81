#!/usr/bin/env bash
# Generated corpora for the whole-corpus benchmark (bench/corpus_bench.sh),
# every file made with bench/tools/shorten_gen (or make_tree), each with its
# own seed, the same on every run.
#
#   bench/corpus_gen.sh switchboard DIR [FILES [SECONDS [DIRS]]]
#       Switchboard-like: FILES (default 500) two-channel 8 kHz mu-law
#       Shorten conversations of SECONDS (default 120) on average (from 3/4
#       to 5/4 of it), spread evenly over DIRS (default 10) directories
#       d01, d02, ...; names sw02001.sph, sw02002.sph, ... as in the corpus.
#   bench/corpus_gen.sh timit DIR [FILES [SPEAKERS]]
#       TIMIT-like: FILES (default 5000) 16 kHz 16-bit mono Shorten
#       utterances of 2 to 4 s (3 s on average) below the eight dialect
#       regions DR1 ... DR8, SPEAKERS (default 500) speaker directories
#       shared among the regions in the proportions of the real corpus
#       (49 102 102 100 98 46 100 33 of 630; DR8 has a third of DR2's), the
#       utterances dealt to the speakers in turn (FILES / SPEAKERS each).
#       Upper-case names as in TIMIT: DIR/DR1/FCJF0/SA1.WAV, SA2, SI..., SX...
#       (SPHERE content under the .WAV name). Give DIR as .../TRAIN to get
#       TRAIN/DR1/... paths.
#   bench/corpus_gen.sh tree DIR FILES
#       A large tree of small files: FILES 16 kHz SPHERE files of 2000
#       samples, 100 to a directory (bench/tools/make_tree, no plain files).
#
# DIR must not exist. Environment: BUILD_DIR (see bench/lib.sh); GEN_JOBS,
# generators run at once (default 4).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
gen_jobs="${GEN_JOBS:-4}"
usage() { sed -n '6,24s/^# \{0,1\}//p' "$0" >&2; exit 2; }
[ $# -ge 2 ] || usage
kind="$1"; dir="$2"
[ ! -e "$dir" ] || { echo "corpus_gen: $dir exists" >&2; exit 2; }

# run_jobs: runs the shorten_gen argument lines "KIND SECONDS PATH SEED" of
# standard input, GEN_JOBS at once; any failure fails the whole.
run_jobs() { xargs -n 4 -P "$gen_jobs" "$build/bench/shorten_gen"; }

case "$kind" in
switchboard)
    files="${3:-500}"; secs="${4:-120}"; dirs="${5:-10}"
    bench_build shorten_gen
    mkdir -p "$dir"
    # The length of file i: a fixed pseudo-random spread over [3/4, 5/4] of
    # the mean (Knuth's multiplicative hash of i), to the tenth of a second.
    awk -v n="$files" -v s="$secs" -v d="$dirs" -v top="$dir" 'BEGIN {
        per = int((n + d - 1) / d)
        for (i = 0; i < n; i++) {
            sub_dir = sprintf("%s/d%02d", top, int(i / per) + 1)
            if (i % per == 0) system("mkdir -p \"" sub_dir "\"")
            frac = (i * 2654435761 % 4294967296) / 4294967296
            printf "phone-ulaw %.1f %s/sw%05d.sph %d\n", s * (0.75 + 0.5 * frac), sub_dir, 2001 + i, 1000 + 100 * i
        }
    }' | run_jobs
    ;;
timit)
    files="${3:-5000}"; speakers="${4:-500}"
    bench_build shorten_gen
    [ "$speakers" -gt 0 ] && [ "$files" -ge "$speakers" ] || { echo "corpus_gen: need FILES >= SPEAKERS > 0" >&2; exit 2; }
    mkdir -p "$dir"
    awk -v n="$files" -v spk="$speakers" -v top="$dir" 'BEGIN {
        split("49 102 102 100 98 46 100 33", weight, " ")
        # Region of each speaker: the cumulative share of the real corpus, rounded.
        cum = 0; first = 0
        for (r = 1; r <= 8; r++) {
            cum += weight[r]; last = int(spk * cum / 630 + 0.5)
            for (k = first; k < last; k++) region[k] = r
            first = last
        }
        # Speaker names: sex (about 7 men in 10), three initials, a digit.
        # 7919 is prime to 26^3, so k -> initials is one to one.
        for (k = 0; k < spk; k++) {
            code = (k * 7919) % 17576
            initials = sprintf("%c%c%c", 65 + int(code / 676), 65 + int(code / 26) % 26, 65 + code % 26)
            name[k] = sprintf("DR%d/%s%s0", region[k], (k % 10 < 7 ? "M" : "F"), initials)
            system("mkdir -p \"" top "/" name[k] "\"")
        }
        # Utterance j of a speaker: SA1, SA2, then three SI and five SX
        # sentences, in rounds of ten when a speaker has more.
        for (i = 0; i < n; i++) {
            k = i % spk; j = int(i / spk)
            u = j % 10
            if (u < 2) utt = "SA" (u + 1)
            else if (u < 5) utt = "SI" (500 + 3 * (k * 7 + j) % 1500 + u)
            else utt = "SX" (5 * ((k * 9 + j) % 90) + u - 4)
            if (j >= 10) utt = utt "_" int(j / 10)
            frac = (i * 2654435761 % 4294967296) / 4294967296
            printf "speech16 %.2f %s/%s/%s.WAV %d\n", 2 + 2 * frac, top, name[k], utt, 1 + i
        }
    }' | run_jobs
    ;;
tree)
    [ $# -eq 3 ] || usage
    bench_build make_tree
    "$build/bench/make_tree" "$dir" "$3" 0 100
    ;;
*) usage ;;
esac

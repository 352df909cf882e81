#!/usr/bin/env bash
# Whole-corpus runs of `sndlift -r`, one process converting many files at
# once (--jobs N) against one file at a time and against GNU parallel
# running one `sndlift -r` per top directory, on generated corpora
# (bench/corpus_gen.sh):
#   (a) Switchboard-like: 500 two-channel 8 kHz mu-law Shorten files of about
#       2 minutes, in 10 directories; parallel runs N jobs (one per
#       directory, so at most 10 at once);
#   (b) TIMIT-like: 5,000 16 kHz 16-bit Shorten files of about 3 s, 500
#       speaker directories below the 8 dialect regions; parallel runs 8;
#   (c) a tree of 100,000 small SPHERE files: --progress=always --report
#       FILE against the same run without them;
#   (d) a tree of 300,000 small SPHERE files: the peak memory of --jobs N.
# N is the processors less one (CORPUS_JOBS sets it). Every run mirrors the
# corpus into a fresh directory (`cd mirror && sndlift -r /abs/corpus`);
# the contenders of a corpus take turns (bench/lib.sh), RUNS rounds (at
# least 3; default 3), medians. The mirrors of (a) and (b) made by every
# contender are compared, file by file, with that of `sndlift -r`.
# While sndlift has no --jobs (its --help does not list it), the --jobs rows
# are "not available" and the rest runs as usual.
#
#   bench/corpus_bench.sh [--quick]
# --quick (or QUICK=1): small corpora and one round, a smoke check; its
# table goes to $BENCH_WORK/corpus_jobs_quick.tsv, not to bench/results.
# Results: bench/results/corpus_jobs.tsv, one figure a line:
#   corpus  figure  value  unit  goal  verdict
# (value "not available" for what this sndlift cannot run; goal and verdict
# "-" for figures without a goal). The goals are those for a machine of 15
# processors (N = 14).
set -eEuo pipefail
trap 's=$?; [ "$BASHPID" != "$$" ] || echo "corpus_bench: failed (status $s) at line $LINENO: $BASH_COMMAND" >&2' ERR
quick="${QUICK:-0}"
[ "${1:-}" = --quick ] && { quick=1; shift; }
[ $# -eq 0 ] || { echo "usage: bench/corpus_bench.sh [--quick]" >&2; exit 2; }
: "${RUNS:=3}"
source "$(dirname "$0")/lib.sh"
if [ "$quick" = 1 ]; then runs=1; elif [ "$runs" -lt 3 ]; then runs=3; fi
procs=$(nproc)
jobs="${CORPUS_JOBS:-$((procs > 1 ? procs - 1 : 1))}"
gen="$bench_root/bench/corpus_gen.sh"
if [ "$quick" = 1 ]; then
    swb=(20 6 10); timit=(400 40); small_tree=2000; big_tree=6000
else
    swb=(500 120 10); timit=(5000 500); small_tree=100000; big_tree=300000
fi

command -v parallel >/dev/null || "$bench_root/scripts/install_deps.sh" bench
command -v parallel >/dev/null || { echo "corpus_bench: GNU parallel is missing (apt-get install parallel)" >&2; exit 1; }
bench_build sndlift measure shorten_gen make_tree
bench_workdir corpus
if [ "$quick" = 1 ]; then out_tsv="$(dirname "$work")/corpus_jobs_quick.tsv"; else out_tsv="$results/corpus_jobs.tsv"; fi
# The largest stage, (d): its tree and one mirror of it, about 8 KiB a file each.
need_kib=$((big_tree * 16 + 1048576))
free_kib=$(df -Pk "$work" | awk 'NR == 2 {print $4}')
[ "$free_kib" -gt "$need_kib" ] || { echo "corpus_bench: $work has $free_kib KiB free, $need_kib needed" >&2; exit 1; }

if "$sndlift" --help 2>&1 | grep -q -- '--jobs'; then has_jobs=1; else has_jobs=0; fi
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
tsv="$work/figures.tsv"
printf 'corpus\tfigure\tvalue\tunit\tgoal\tverdict\n' > "$tsv"

# figure CORPUS FIGURE VALUE UNIT [OP GOAL]: one line of the table, with the
# verdict when there is a goal and a value.
figure() {
    local goal="-" verdict="-"
    if [ $# -ge 6 ]; then
        goal="$5 $6"
        [ "$3" = "not available" ] || verdict=$(awk -v v="$3" -v op="$5" -v g="$6" \
            'BEGIN {ok = op == "<=" ? v + 0 <= g + 0 : v + 0 >= g + 0; print ok ? "met" : "NOT met"}')
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$goal" "$verdict" >> "$tsv"
}
# ratio A B: A / B to three decimals, "not available" when either is.
ratio() {
    case "$1$2" in *"not available"*) echo "not available"; return ;; esac
    awk -v a="$1" -v b="$2" 'BEGIN {if (b + 0 > 0) printf "%.3f", a / b; else print "not available"}'
}
# med LABEL COLUMN: the median seconds (2) or peak KiB (3) of a contender
# in the current stage's medians, "not available" when it did not run.
med() {
    local v
    v=$(awk -F'\t' -v l="$1" -v c="$2" 'NR > 1 && $1 == l {print $c}' "$work/medians.tsv")
    echo "${v:-not available}"
}
# run_mirror LABEL CMD...: the command under measure, in a fresh, empty
# mirror directory.
run_mirror() {
    local label="$1"; shift
    rm -rf "$work/mirror" && mkdir "$work/mirror" && (cd "$work/mirror" && "$measure" "$label" "$@")
}
# manifest: the SHA-256 of every file of the mirror, by path.
manifest() { (cd "$work/mirror" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum); }
# stage CONTENDER...: RUNS alternating rounds, medians into medians.tsv.
stage() {
    : > "$work/times.tsv"
    alternate "$work/times.tsv" "$@"
    write_results "$work/times.tsv" "$(du -sb "$corpus" | awk '{printf "%.1f", $1 / 1048576}')" "$work/medians.tsv"
}
# time_rows CORPUS LABEL...: each contender's median seconds and peak KiB.
time_rows() {
    local c="$1" l; shift
    for l in "$@"; do
        figure "$c" "$l" "$(med "$l" 2)" s
        figure "$c" "$l: peak memory" "$(med "$l" 3)" KiB
    done
}
warm() { find "$1" -type f -exec cat {} + > /dev/null; }

l_plain="sndlift -r"; l_jobs1="sndlift --jobs 1 -r"; l_jobsn="sndlift --jobs $jobs -r"
c_plain() { run_mirror "$l_plain" "$sndlift" -r "$corpus"; }
c_jobs1() { run_mirror "$l_jobs1" "$sndlift" --jobs 1 -r "$corpus"; }
c_jobsn() { run_mirror "$l_jobsn" "$sndlift" --jobs "$jobs" -r "$corpus"; }
# GNU parallel, one `sndlift -r` per top directory, each into its own
# directory of the mirror: the same layout as one run over the corpus.
c_parallel() {
    run_mirror "$l_parallel" parallel --will-cite -j "$pjobs" \
        "mkdir {/} && cd {/} && exec $(printf '%q' "$sndlift") -r {}" ::: "${top_dirs[@]}"
}

# corpus_stage NAME PARALLEL_JOBS SPEEDUP_GOAL PARALLEL_GOAL: (a) or (b) on
# the corpus at $corpus.
corpus_stage() {
    local name="$1" c
    pjobs="$2"; l_parallel="parallel -j $2, sndlift -r per top directory"
    mapfile -t top_dirs < <(find "$corpus" -mindepth 1 -maxdepth 1 -type d | LC_ALL=C sort)
    local files; files=$(find "$corpus" -type f | wc -l)
    figure "$name" "input files" "$files" files
    figure "$name" "input size" "$(du -sb "$corpus" | awk '{printf "%.1f", $1 / 1048576}')" MiB
    figure "$name" "top directories" "${#top_dirs[@]}" directories
    warm "$corpus"
    local contenders=(c_plain c_parallel)
    [ "$has_jobs" = 1 ] && contenders=(c_plain c_jobs1 c_jobsn c_parallel)
    stage "${contenders[@]}"
    time_rows "$name" "$l_plain" "$l_jobs1" "$l_jobsn" "$l_parallel"
    local plain jobs1 jobsn par
    plain=$(med "$l_plain" 2); jobs1=$(med "$l_jobs1" 2); jobsn=$(med "$l_jobsn" 2); par=$(med "$l_parallel" 2)
    figure "$name" "--jobs $jobs speed-up over --jobs 1" "$(ratio "$jobs1" "$jobsn")" x ">=" "$3"
    figure "$name" "--jobs $jobs speed-up over parallel -j $pjobs" "$(ratio "$par" "$jobsn")" x ">=" "$4"
    figure "$name" "--jobs 1 time / -r time" "$(ratio "$jobs1" "$plain")" x "<=" 1.05
    figure "$name" "parallel -j $pjobs speed-up over -r" "$(ratio "$plain" "$par")" x

    # Every contender's mirror, once more, against that of one `sndlift -r`.
    c_plain > /dev/null
    manifest > "$work/manifest.plain"
    local wavs; wavs=$(find "$work/mirror" -type f | wc -l)
    [ "$wavs" -eq "$files" ] || { echo "$name: sndlift -r wrote $wavs files of $files" >&2; exit 1; }
    for c in "${contenders[@]:1}"; do
        "$c" > /dev/null
        manifest | cmp -s - "$work/manifest.plain" || { echo "$name: the mirror of $c differs from that of sndlift -r" >&2; exit 1; }
    done
    echo "$name: the mirrors of ${contenders[*]} are the same ($files files)"
    [ "$quick" = 1 ] || check_sum "corpus_${name}_${files}" "$work/manifest.plain"
}

echo "corpus_bench: $procs processors, N = $jobs, $runs rounds; --jobs $( [ "$has_jobs" = 1 ] && echo available || echo "not available")"

# (a) Switchboard-like.
corpus="$work/switchboard"
"$gen" switchboard "$corpus" "${swb[@]}"
corpus_stage switchboard "$jobs" 8 1.3
rm -rf "$corpus"

# (b) TIMIT-like, below TRAIN/ (the mirror holds DR1/FCJF0/SA1.WAV's output).
corpus="$work/TIMIT/TRAIN"
"$gen" timit "$corpus" "${timit[@]}"
corpus_stage timit 8 4.5 1.4
rm -rf "$work/TIMIT"

# (c) --progress=always --report FILE against a run without them, with one
# process and with --jobs N. The progress line goes to a file.
corpus="$work/tree"
"$gen" tree "$corpus" "$small_tree"
warm "$corpus"
report="$work/report.tsv"
l_prog="sndlift --progress=always --report FILE -r"; l_jobs_prog="sndlift --jobs $jobs --progress=always --report FILE -r"
c_prog() { rm -f "$report"; run_mirror "$l_prog" "$sndlift" --progress=always --report "$report" -r "$corpus" 2> "$work/progress.txt"; }
c_jobs_prog() { rm -f "$report"; run_mirror "$l_jobs_prog" "$sndlift" --jobs "$jobs" --progress=always --report "$report" -r "$corpus" 2> "$work/progress.txt"; }
contenders=(c_plain c_prog)
[ "$has_jobs" = 1 ] && contenders+=(c_jobsn c_jobs_prog)
stage "${contenders[@]}"
name="tree_$small_tree"
figure "$name" "input files" "$small_tree" files
time_rows "$name" "$l_plain" "$l_prog" "$l_jobsn" "$l_jobs_prog"
figure "$name" "progress+report time / plain time, -r" "$(ratio "$(med "$l_prog" 2)" "$(med "$l_plain" 2)")" x "<=" 1.05
figure "$name" "progress+report time / plain time, --jobs $jobs" "$(ratio "$(med "$l_jobs_prog" 2)" "$(med "$l_jobsn" 2)")" x "<=" 1.05
# The last run reported every input, and mirrored every file.
lines=$(wc -l < "$report"); got=$(find "$work/mirror" -type f | wc -l)
[ "$got" -eq "$small_tree" ] && [ "$lines" -ge "$small_tree" ] || { echo "$name: $got files mirrored, $lines report lines for $small_tree inputs" >&2; exit 1; }
rm -rf "$corpus" "$work/mirror"

# (d) The peak memory of --jobs N over a large tree (and of one process, beside it).
corpus="$work/tree"
"$gen" tree "$corpus" "$big_tree"
warm "$corpus"
contenders=(c_plain)
[ "$has_jobs" = 1 ] && contenders+=(c_jobsn)
stage "${contenders[@]}"
name="tree_$big_tree"
figure "$name" "input files" "$big_tree" files
time_rows "$name" "$l_plain" "$l_jobsn"
figure "$name" "peak memory of --jobs $jobs" "$(med "$l_jobsn" 3)" KiB "<=" 32768
got=$(find "$work/mirror" -type f | wc -l)
[ "$got" -eq "$big_tree" ] || { echo "$name: $got files mirrored of $big_tree" >&2; exit 1; }
rm -rf "$corpus" "$work/mirror"

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
figure machine processors "$procs" count
figure machine "N (--jobs, parallel on Switchboard)" "$jobs" jobs
figure machine rounds "$runs" rounds
figure machine "load average before" "$load_before" "1 5 15 min"
figure machine "load average after" "$load_after" "1 5 15 min"
mkdir -p "$(dirname "$out_tsv")"
cp "$tsv" "$out_tsv"

printf '\nWhole-corpus runs (median of %d rounds, %s; %s processors, N = %s)\n' "$runs" "$(date -u '+%F %H:%M UTC')" "$procs" "$jobs"
[ "$jobs" = 14 ] || echo "(the goals are set for N = 14, 15 processors)"
awk -F'\t' 'NR > 1 {
        if ($1 != last) { printf "%s\n", $1; last = $1 }
        v = $3; if (v ~ /^[0-9.]+$/ && $4 == "s") v = sprintf("%.3f", v)
        printf "  %-66s %14s %-11s %-9s %s\n", $2, v, (v == "not available" ? "" : $4), ($5 == "-" ? "" : $5), ($6 == "-" ? "" : $6)
    }' "$out_tsv"
echo "table: $out_tsv"
rm -rf "$work"

#!/usr/bin/env bash
# Runs every benchmark under bench/ once, in one go, and summarises them:
# each bench/*_bench.sh in turn (the stored, Shorten and tree benchmarks
# below, with their full sizes, and any other benchmark script with its
# defaults, such as the whole-corpus runs of corpus_bench.sh), then the
# figures that matter set against their goals, the machine they were
# measured on, and the plot (bench/plot_results.sh).
#
#   bench/run_all.sh
# Environment: RUNS (runs per contender, default 5), BUILD_DIR, BENCH_WORK
# (see bench/lib.sh); STORED_MIB (sizes of the stored benchmark, default
# "200 2048"), SHORTEN_SECONDS (default 3600), TREE_FILES (SPHERE and plain
# files, default "10000 1000"); CORPUS_BENCH=0 passes over corpus_bench.sh
# (it keeps all processors busy for some minutes). The summary goes to
# standard output and to bench/results/summary.txt.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
export RUNS="$runs" BUILD_DIR="$build"
read -r -a stored_mib <<< "${STORED_MIB:-200 2048}"
shorten_secs="${SHORTEN_SECONDS:-3600}"
read -r -a tree_files <<< "${TREE_FILES:-10000 1000}"

# The largest stored input and its outputs live in the scratch directory at once.
need_kib=$(( (${stored_mib[-1]} * 2 + 64) * 1024 ))
scratch="${BENCH_WORK:-$bench_root/bench/out}"; mkdir -p "$scratch"
free_kib=$(df -Pk "$scratch" | awk 'NR == 2 {print $4}')
[ "$free_kib" -gt "$need_kib" ] || { echo "run_all: $scratch has $free_kib KiB free, $need_kib needed" >&2; exit 1; }

bench_build sndlift measure
rm -f "$results"/stored_*mib.tsv   # the sizes of an earlier run may differ
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
failed=()
for script in "$here"/*_bench.sh; do
    name=$(basename "$script")
    echo "== $name"
    status=0
    case "$name" in
        stored_bench.sh) "$script" "${stored_mib[@]}" || status=$? ;;
        shorten_bench.sh) "$script" "$shorten_secs" || status=$? ;;
        tree_bench.sh) "$script" "${tree_files[@]}" || status=$? ;;
        corpus_bench.sh) if [ "${CORPUS_BENCH:-1}" = 0 ]; then echo "passed over (CORPUS_BENCH=0)"; continue; fi
                         "$script" || status=$? ;;
        *) "$script" || status=$? ;;
    esac
    # A failed benchmark (a changed output, a refused input) is reported and
    # the others still run.
    [ "$status" -eq 0 ] || { failed+=("$name"); echo "== $name FAILED (status $status)"; }
    echo
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# field TSV TOOL COLUMN: one figure of a results file (empty when absent).
field() { [ -f "$results/$1.tsv" ] && awk -F'\t' -v t="$2" -v c="$3" '$1 == t {print $c}' "$results/$1.tsv" || true; }
# ratio A B: A / B, or "-" when either is missing.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.2f", a / b}'; }
# verdict VALUE OP GOAL: met / NOT met.
verdict() { awk -v v="$1" -v op="$2" -v g="$3" 'BEGIN {if (v == "-") {print "-"; exit}; ok = op == "<=" ? v + 0 <= g + 0 : v + 0 >= g + 0; print ok ? "met" : "NOT met"}'; }
row() { printf '%-58s %10s %10s   %s\n' "$1" "$2" "$3 $4" "$(verdict "$2" "$3" "$4")"; }
info() { printf '%-58s %10s\n' "$1" "$2"; }
# cpu_quota: the CPU time the control group allots, in cores ("none" when unlimited).
cpu_quota() {
    local q p
    if [ -r /sys/fs/cgroup/cpu.max ]; then read -r q p < /sys/fs/cgroup/cpu.max
    elif [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]; then q=$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us); p=$(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us)
    else echo unknown; return; fi
    if [ "$q" = max ] || [ "$q" -lt 0 ]; then echo none; else awk -v q="$q" -v p="$p" 'BEGIN {printf "%.1f cores", q / p}'; fi
}

{
    echo "sndlift benchmarks, $(date -u '+%F %H:%M UTC'), medians of $runs alternating runs"
    echo "machine: nproc $(nproc); CPU $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'),"\
         "$(grep -m1 'cpu MHz' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') MHz;" \
         "CPU quota $(cpu_quota); affinity mask $(taskset -p $$ 2>/dev/null | awk '{print $NF}');" \
         "memory $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
    echo "system: Linux $(uname -r); $(g++ --version | head -n 1);" \
         "sox $(sox --version 2>/dev/null | sed 's/.*v//' || echo absent);" \
         "ffmpeg $(ffmpeg -version 2>/dev/null | awk 'NR == 1 {print $3}' || echo absent);" \
         "load average before $load_before, after $load_after"
    printf '%-58s %10s %10s   %s\n' "figure" "measured" "goal" ""
    for mb in "${stored_mib[@]}"; do
        s="stored_${mb}mib"; ours=$(field "$s" sndlift 2)
        row "stored $mb MiB to WAV / swap-floor-1MiB" "$(ratio "$ours" "$(field "$s" swap-floor-1MiB 2)")" "<=" 1.1
        info "  stored $mb MiB to WAV / dd bs=16k conv=swab" "$(ratio "$ours" "$(field "$s" dd-bs16k-swab 2)")"
        info "  stored $mb MiB to WAV / dd bs=1M conv=swab" "$(ratio "$ours" "$(field "$s" dd-bs1M-swab 2)")"
        info "  stored $mb MiB to WAV: sox / sndlift, ffmpeg / sndlift" "$(field "$s" sox 4 | awk '{printf "%.2f", $1}'), $(field "$s" ffmpeg 4 | awk '{printf "%.2f", $1}')"
    done
    plain=$(field stored_options sndlift 2)
    row "-c 1 / plain conversion" "$(ratio "$(field stored_options 'sndlift -c 1' 2)" "$plain")" "<=" 1.1
    row "-u / plain conversion" "$(ratio "$(field stored_options 'sndlift -u' 2)" "$plain")" "<=" 1.3
    row "Shorten speech: ffmpeg / sndlift" "$(ratio "$(field shorten_speech ffmpeg 2)" "$(field shorten_speech sndlift 2)")" ">=" 8
    phone=$(field shorten_phone sndlift 2)
    mbps=$( [ -n "$phone" ] && awk -v s="$phone" -v t="$shorten_secs" 'BEGIN {printf "%.0f", t * 16000 / s / 1e6}' || echo -)
    row "Shorten 8 kHz two-channel mu-law: MB/s of output" "$mbps" ">=" 350
    row "tree: sndlift -r / cp -r" "$(ratio "$(field tree sndlift 2)" "$(field tree cp-r 2)")" "<=" 1.0
    # The whole-corpus figures that have a goal (corpus_jobs.tsv: corpus,
    # figure, value, unit, goal, verdict; "not available" where this sndlift
    # cannot run them).
    if [ -f "$results/corpus_jobs.tsv" ]; then
        while IFS=$'\t' read -r corpus fig value _ goal _; do
            [ "$value" != "not available" ] || value=-
            row "$corpus: $fig" "$value" $goal
        done < <(awk -F'\t' 'NR > 1 && $5 != "-"' "$results/corpus_jobs.tsv")
    fi
    peak=$(awk -F'\t' 'FNR > 1 && $1 ~ /^sndlift/ && $3 + 0 > m {m = $3 + 0} END {print m + 0}' "$results"/*.tsv)
    row "peak memory of sndlift, any benchmark (KiB)" "$peak" "<=" 8192
    [ ${#failed[@]} -eq 0 ] || echo "FAILED: ${failed[*]} (their figures above are missing or from an earlier run)"
} | tee "$results/summary.txt"

"$here/plot_results.sh" "$results"
[ ${#failed[@]} -eq 0 ]

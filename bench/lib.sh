# Shared by the bench/*_bench.sh scripts (sourced, not run).
#
# Every contender of a benchmark is a shell function that runs its command
# once under bench/tools/measure and prints measure's line
# "label<TAB>seconds<TAB>peak KiB". `alternate` runs all contenders of a
# benchmark RUNS times in rounds (A B C, B C A, C A B, ...), so that a slow
# spell of the shared machine falls on every contender alike, and collects
# the lines; `write_results` reduces them to one line per label in the
# common columns of bench/results/*.tsv:
#   tool  seconds  peak_kib  ratio_to_sndlift  input_mib
# seconds is the median of the runs, peak_kib the largest peak seen, the
# ratio is seconds over those of the label `sndlift`.
#
# Environment (all optional):
#   BUILD_DIR   build tree holding sndlift and bench/* (default build/release)
#   BENCH_WORK  scratch directory (default bench/out); each script works in
#               a sub-directory of it and removes it when done
#   RUNS        runs per contender (default 5)

bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$bench_root/build/release}"
runs="${RUNS:-5}"
results="${BENCH_RESULTS:-$bench_root/bench/results}"
measure="$build/bench/measure"
sndlift="${SNDLIFT:-$build/sndlift}"

# bench_build TARGET...: configures the build tree when needed, builds the targets.
bench_build() {
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$bench_root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    cmake --build "$build" --target "$@" -j4 >/dev/null
}

# bench_workdir NAME: a fresh scratch directory, made the current one.
bench_workdir() {
    work="${BENCH_WORK:-$bench_root/bench/out}/$1"
    rm -rf "$work" && mkdir -p "$work" && cd "$work"
}

# alternate TIMES_FILE CONTENDER...: RUNS rounds over the contender
# functions, starting each round one contender further on; appends every
# measured line to TIMES_FILE.
alternate() {
    local times="$1"; shift
    local -a cs=("$@")
    local n=${#cs[@]} r i
    for ((r = 0; r < runs; r++)); do
        for ((i = 0; i < n; i++)); do
            "${cs[$(((r + i) % n))]}" >> "$times"
        done
    done
}

# write_results TIMES_FILE INPUT_MIB OUT_TSV: medians per label (in the
# order the labels first appear), in the common columns.
write_results() {
    mkdir -p "$(dirname "$3")"
    awk -F'\t' -v mib="$2" '
        !($1 in count) { order[++labels] = $1 }
        { k = ++count[$1]; t[$1, k] = $2 + 0; if ($3 + 0 > peak[$1]) peak[$1] = $3 + 0 }
        function median(l,    n, i, j, v, a) {
            n = count[l]
            for (i = 1; i <= n; i++) a[i] = t[l, i]
            for (i = 2; i <= n; i++) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]; a[j + 1] = v }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        END {
            OFS = "\t"
            print "tool", "seconds", "peak_kib", "ratio_to_sndlift", "input_mib"
            for (i = 1; i <= labels; i++) med[order[i]] = median(order[i])
            ours = ("sndlift" in med) ? med["sndlift"] : med[order[1]]
            for (i = 1; i <= labels; i++) {
                l = order[i]
                printf "%s\t%.3f\t%d\t%.3f\t%s\n", l, med[l], peak[l], (ours > 0 ? med[l] / ours : 0), mib
            }
        }' "$1" > "$3"
}

# show_results TSV TITLE: the results file as an aligned table.
show_results() {
    printf '%s (median of %d runs, %s)\n' "$2" "$runs" "$(date -u '+%F %H:%M UTC')"
    awk -F'\t' 'NR == 1 {printf "%-22s %9s %10s %10s\n", "tool", "seconds", "peak KiB", "x sndlift"; next}
                {printf "%-22s %9.3f %10d %10.3f\n", $1, $2, $3, $4}' "$1"
}

# mib_of FILE: its size in MiB, one decimal.
mib_of() { awk -v b="$(stat -c %s "$1")" 'BEGIN {printf "%.1f", b / 1048576}'; }

# check_sum NAME FILE: the SHA-256 of an output, against the one recorded
# under NAME in bench/results/checksums.tsv (recorded there when absent).
# The inputs are generated the same on every run, so a changed sum means a
# changed output: reported, and the benchmark fails. (An output changed on
# purpose: delete its line, and the next run records the new sum.)
check_sum() {
    local sums="$results/checksums.tsv" sum old
    [ -f "$2" ] || { echo "output $1: $2 is missing" >&2; return 1; }
    sum=$(sha256sum "$2" | cut -d' ' -f1)
    old=$( [ -f "$sums" ] && awk -F'\t' -v n="$1" '$1 == n {print $2}' "$sums" || true)
    if [ -z "$old" ]; then
        printf '%s\t%s\n' "$1" "$sum" >> "$sums"
        echo "output $1: recorded $sum"
    elif [ "$old" = "$sum" ]; then
        echo "output $1: unchanged"
    else
        echo "output $1: CHANGED (was $old, now $sum)" >&2
        return 1
    fi
}

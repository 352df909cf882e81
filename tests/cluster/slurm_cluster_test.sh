#!/bin/bash
# The Slurm recipe (scripts/slurm/) on a real cluster: a controller and three
# compute nodes on this machine (tests/cluster/cluster_lib.sh), a generated
# corpus of good, damaged and plain files, converted by a job array.
#
#   tests/cluster/slurm_cluster_test.sh BUILD_DIR
#
# BUILD_DIR holds sndlift and bench/make_tree, bench/shorten_gen. Runs as
# root (network namespaces, a bridge); everything it makes is below one
# scratch directory in /tmp and is removed at the end, whatever happens
# (KEEP_SCRATCH=1 keeps the directory, without any daemon, for a look).
#
# Cases:
#   nodes    an array of six tasks runs on all three nodes
#   array    the sharded tree equals one `sndlift -r` run's, byte for byte;
#            each input is in exactly one report line
#   fault    one task is killed part-way; the merge names its shard; that
#            index resubmitted alone completes the tree exactly, and no
#            output that existed before the rerun is written again
#   parallel the same shards run by GNU parallel from a login file
# Exit status 0 when all pass, 77 when this machine cannot run it (not
# root, a tool missing) outside CI, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: slurm_cluster_test.sh BUILD_DIR}" && pwd)
sndlift=$build/sndlift
recipe=$repo/scripts/slurm/sndlift_array.sbatch
merge=$repo/scripts/slurm/merge_reports.sh
shards=6
wait_limit=${WAIT_LIMIT:-180}   # seconds any one job may take to end

cannot() {
  echo "slurm_cluster_test: $*" >&2
  if [ "${CI:-}" = true ]; then exit 1; fi
  echo "slurm_cluster_test: skipped" >&2
  exit 77
}
[ "$(id -u)" -eq 0 ] || cannot "needs root (network namespaces and a bridge)"
for tool in slurmctld slurmd sbatch sinfo munged nsenter unshare ip strace perl; do
  command -v "$tool" >/dev/null 2>&1 || cannot "$tool is missing (scripts/install_deps.sh cluster)"
done
for tool in "$sndlift" "$build/bench/make_tree" "$build/bench/shorten_gen"; do
  [ -x "$tool" ] || cannot "$tool is not built"
done
"$sndlift" --help 2>/dev/null | grep -q -- '--shard' || cannot "this sndlift has no --shard"

. "$here/cluster_lib.sh"

scratch=$(mktemp -d /tmp/slc.XXXXXX)
finish() {
  local status=$?
  set +e
  local t0=$EPOCHREALTIME
  if ! cluster_stop; then
    echo "FAIL teardown: something was left running"
    [ $status -ne 0 ] || status=1
  fi
  echo "cluster stopped in $(since "$t0") s"
  if [ "${KEEP_SCRATCH:-}" = 1 ]; then echo "slurm_cluster_test: kept $scratch" >&2; else rm -rf "$scratch"; fi
  exit $status
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

passed=0 failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }

# Seconds since $1 (a $EPOCHREALTIME), to the tenth.
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

# --- the corpus: stored SPHERE and plain files in a speaker tree, Shorten
# files, damaged Shorten files (cut short, bytes overwritten), SPHERE files
# whose header is cut, names with spaces.
corpus=$scratch/corpus
"$build/bench/make_tree" "$corpus" 2400 300 100
mkdir -p "$corpus/shorten/good" "$corpus/shorten/damaged" "$corpus/cut header"
for i in $(seq 0 59); do
  "$build/bench/shorten_gen" sample "0.$((i % 9 + 1))" "$corpus/shorten/good/s$i.sph"
done
for i in $(seq 0 19); do
  src=$corpus/shorten/good/s$i.sph size=$(stat -c %s "$corpus/shorten/good/s$i.sph")
  head -c $((size * 2 / 3)) "$src" >"$corpus/shorten/damaged/cut$i.sph"
  cp "$src" "$corpus/shorten/damaged/garbled$i.sph"
  printf '\377\000\377\000\377\000\377\000' |
    dd of="$corpus/shorten/damaged/garbled$i.sph" bs=1 seek=$((1024 + 40 + i)) conv=notrunc status=none
done
for i in $(seq 0 9); do
  head -c 600 "$corpus/dr0/spk0/utt$i.sph" >"$corpus/cut header/header cut $i.sph"
done
inputs=$(find "$corpus" -type f | wc -l)

ref=$scratch/ref
mkdir "$ref"
t0=$EPOCHREALTIME
(cd "$ref" && "$sndlift" -r "$corpus" >"$scratch/ref.stdout")
ref_secs=$(since "$t0")

t0=$EPOCHREALTIME
cluster_start "$scratch/cluster"
echo "cluster started in $(since "$t0") s; corpus of $inputs files, one sndlift -r run ${ref_secs} s"
jobs=$scratch/cluster/jobs

# Prints the state of each of the array's tasks once all have ended, one a
# line in index order; fails after wait_limit seconds.
wait_tasks() {
  local job=$1 first=$2 last=$3 k states deadline=$((SECONDS + wait_limit))
  while :; do
    states=()
    for ((k = first; k <= last; k++)); do states+=("$(job_state "${job}_$k")"); done
    case " ${states[*]} " in *"  "*) ;; *) printf '%s\n' "${states[@]}"; return 0 ;; esac
    if [ $SECONDS -ge $deadline ]; then
      echo "slurm_cluster_test: job $job not ended after ${wait_limit}s" >&2
      on_cluster squeue >&2 || true
      return 1
    fi
    sleep 0.2
  done
}

# Submits the recipe's array over the corpus (extra sbatch options first).
submit() {
  SNDLIFT=${SNDLIFT:-$sndlift} on_cluster sbatch --parsable --chdir="$jobs" --time=5 --output="$jobs/%A_%a.log" "$@"
}

# --- nodes
job=$(on_cluster sbatch --parsable --chdir="$jobs" --time=1 --array=0-5 --output="$jobs/%A_%a.log" \
  --wrap 'echo "$SLURMD_NODENAME"')
states=$(wait_tasks "$job" 0 5)
ran_on=$(cat "$jobs/${job}"_*.log | sort -u | tr '\n' ' ')
if [ "$(sort -u <<<"$states")" = COMPLETED ] && [ "$ran_on" = "node1 node2 node3 " ]; then
  pass nodes
else
  fail nodes "states $(tr '\n' ' ' <<<"$states"), ran on: $ran_on"
fi

# Adds to $why what is wrong with a finished run: its reports' merge (every
# shard finished, every input in exactly one line) and its tree against the
# one `sndlift -r` run, byte for byte.
check_run() {
  local out=$1 reports=$2
  "$merge" "$reports" "$shards" "$corpus" >"$scratch/merge.out" 2>&1 || why+="merge: $(cat "$scratch/merge.out"); "
  diff -r --no-dereference "$ref" "$out" >"$scratch/diff.out" 2>&1 || why+="trees differ: $(head -n 5 "$scratch/diff.out"); "
}

# The report of a finished run, as checks read it: input, output, action.
report_field() { tail -n +2 "$1" | cut -f "$2"; }

# --- array
out=$scratch/out reports=$scratch/out.reports
t0=$EPOCHREALTIME
job=$(submit --array=0-$((shards - 1)) "$recipe" "$corpus" "$out" "$shards")
states=$(wait_tasks "$job" 0 $((shards - 1)))
array_secs=$(since "$t0")
why=""
[ "$(sort -u <<<"$states")" = COMPLETED ] || why+="task states $(tr '\n' ' ' <<<"$states"); "
check_run "$out" "$reports"
if [ -f "$reports/all.tsv" ]; then
  lines=$(tail -n +2 "$reports/all.tsv" | wc -l)
  distinct=$(report_field "$reports/all.tsv" 1 | sort -u | wc -l)
  [ "$lines" -eq "$inputs" ] && [ "$distinct" -eq "$inputs" ] || why+="$lines report lines, $distinct inputs, of $inputs; "
  actions=$(report_field "$reports/all.tsv" 3 | sort -u)
  for action in converted copied failed; do
    grep -qx "$action" <<<"$actions" || why+="no input $action: the corpus misses a kind; "
  done
fi
if [ -z "$why" ]; then pass "array ($shards shards in ${array_secs} s)"; else fail array "$why"; fi

# --- fault: shard $victim's sndlift is killed at its ${kill_at}th file
# open (part-way through its shard), as a task signalled on its node is.
victim=4 kill_at=120
out=$scratch/out2 reports=$scratch/out2.reports
killer=$scratch/killed_sndlift
cat >"$killer" <<EOF
#!/bin/bash
case " \$* " in
  *" --shard $victim/$shards "*) exec strace -qq -f -o /dev/null -e trace=openat -e inject=openat:signal=KILL:when=$kill_at "$sndlift" "\$@" ;;
  *) exec "$sndlift" "\$@" ;;
esac
EOF
chmod +x "$killer"
why=""
job=$(SNDLIFT=$killer submit --array=0-$((shards - 1)) "$recipe" "$corpus" "$out" "$shards")
states=$(wait_tasks "$job" 0 $((shards - 1)))
expected=$(for ((k = 0; k < shards; k++)); do if [ $k -eq $victim ]; then echo FAILED; else echo COMPLETED; fi; done)
[ "$states" = "$expected" ] || why+="first states $(tr '\n' ' ' <<<"$states"); "
if "$merge" "$reports" "$shards" "$corpus" >"$scratch/merge.out" 2>&1 || ! grep -q "shard(s) $victim of" "$scratch/merge.out"; then
  why+="merge did not name the unfinished shard: $(cat "$scratch/merge.out"); "
fi
partial=$(ls "$reports/shard-$victim.tsv."* 2>/dev/null | head -n 1 || true)
done_before=0
if [ -n "$partial" ]; then done_before=$(report_field "$partial" 3 | grep -cxE 'converted|copied' || true); fi
[ "$done_before" -gt 0 ] || why+="the killed task left no report of a finished file; "
# Outputs on disk before the rerun, with what tells a rewrite: inode and
# modification time to the nanosecond.
(cd "$out" && find . -type f -printf '%p\t%i\t%T@\n' | sort) >"$scratch/before.txt"

job=$(submit --array="$victim" "$recipe" "$corpus" "$out" "$shards")
states=$(wait_tasks "$job" "$victim" "$victim")
[ "$states" = COMPLETED ] || why+="rerun state $states; "
check_run "$out" "$reports"
(cd "$out" && find . -type f -printf '%p\t%i\t%T@\n' | sort) >"$scratch/after.txt"
rewritten=$(comm -23 "$scratch/before.txt" "$scratch/after.txt" | head -n 5)
[ -z "$rewritten" ] || why+="outputs written again: $rewritten; "
rerun=$reports/shard-$victim.tsv
if [ -f "$rerun" ] && [ -n "$partial" ]; then
  # Whatever the killed task finished is passed over by the rerun.
  report_field "$partial" 3 >"$scratch/actions1"
  report_field "$partial" 1 | paste - "$scratch/actions1" | awk -F '\t' '$2 == "converted" || $2 == "copied" { print $1 }' | sort >"$scratch/finished1"
  tail -n +2 "$rerun" | awk -F '\t' '$3 == "skipped" { print $1 }' | sort >"$scratch/skipped2"
  not_skipped=$(comm -23 "$scratch/finished1" "$scratch/skipped2" | head -n 5)
  [ -z "$not_skipped" ] || why+="finished before the kill, not passed over: $not_skipped; "
  total=$(report_field "$rerun" 1 | wc -l)
  [ "$done_before" -lt "$total" ] || why+="the kill came after the whole shard ($total files); "
fi
if [ -z "$why" ]; then
  pass "fault (killed after $done_before files, the rerun passed over them)"
else
  fail fault "$why"
fi

# --- parallel: the same shards run by GNU parallel from a login file, as on
# machines without a scheduler (here every login is this machine, `:`).
if command -v parallel >/dev/null 2>&1; then
  out=$scratch/out3 reports=$scratch/out3.reports
  mkdir -p "$reports"
  printf '3/:\n3/:\n' >"$scratch/nodes.txt"
  why=""
  t0=$EPOCHREALTIME
  seq 0 $((shards - 1)) | PARALLEL_HOME=$scratch/parallel parallel --will-cite --sshloginfile "$scratch/nodes.txt" \
    "'$sndlift' --shard {}/$shards --skip-existing --report '$reports/shard-{}.tsv.part' \
       --output-dir '$out' -r '$corpus' &&
     mv '$reports/shard-{}.tsv.part' '$reports/shard-{}.tsv'" >"$scratch/parallel.out" || why+="parallel failed; "
  parallel_secs=$(since "$t0")
  check_run "$out" "$reports"
  if [ -z "$why" ]; then pass "parallel ($shards shards in ${parallel_secs} s)"; else fail parallel "$why"; fi
else
  [ "${CI:-}" != true ] || fail parallel "GNU parallel is missing (scripts/install_deps.sh cluster)"
  echo "SKIP parallel: GNU parallel is missing"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

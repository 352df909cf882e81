#!/bin/bash
# scripts/slurm/merge_reports.sh on hand-made reports of a small tree: each
# case writes the shards' reports, runs the merge and checks its status and
# a line it must print.
#
#   tests/cluster/merge_reports_test.sh
set -euo pipefail
merge=$(cd "$(dirname "$0")/../.." && pwd)/scripts/slurm/merge_reports.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# The tree: a SPHERE file, a plain file, a name with a tab, a link to a
# file (taken as the file) and a link to a directory (passed over).
mkdir -p in/sub
printf 'NIST_1A\n' >in/a.sph
printf 'x' >in/sub/b.txt
printf 'x' >"in/sub/tab"$'\t'"name.txt"
ln -s b.txt in/sub/link.txt
ln -s sub in/dirlink
header=$'input\toutput\taction'
line() { printf '%s\tout/%s\t%s\n' "in/$1" "$1" "$2"; }
shard0() { echo "$header"; line a.sph converted; line 'sub/tab\tname.txt' copied; }
shard1() { echo "$header"; line sub/b.txt copied; line sub/link.txt copied; }

# name | shard 0's lines | shard 1's lines ("-": no finished report) | corpus argument | status | a line of the output
cases=(
  "complete|shard0|shard1|in|0|4 inputs: converted 1 copied 3"
  "corpus with a trailing slash|shard0|shard1|in/|0|4 inputs: converted 1 copied 3"
  "a shard unfinished|shard0|-|in|1|merge_reports: shard(s) 1 of 2 did not finish; rerun them with"
  "the rerun line names it|shard0|-|in|1|  sbatch --array=1 scripts/slurm/sndlift_array.sbatch CORPUS OUT 2 reports"
  "an input in two shards|shard0|{ shard1; line a.sph skipped; }|in|1|  in/a.sph"
  "an input in no shard|shard0|{ echo \"\$header\"; line sub/b.txt copied; }|in|1|merge_reports: 1 input(s) of in in no report, the first:"
  "the lost input named|shard0|{ echo \"\$header\"; line sub/b.txt copied; }|in|1|  in/sub/link.txt"
  "an input not in the tree|shard0|{ shard1; line gone.sph converted; }|in|1|  in/gone.sph"
  "no corpus: only shards and duplicates|shard0|{ echo \"\$header\"; line sub/b.txt copied; }||0|3 inputs: converted 1 copied 2"
)

passed=0 failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name s0 s1 corpus want_status want_line <<<"$c"
  rm -rf reports && mkdir reports
  eval "$s0" >reports/shard-0.tsv
  if [ "$s1" != - ]; then eval "$s1" >reports/shard-1.tsv; fi
  status=0
  "$merge" reports 2 $corpus >out.txt 2>&1 || status=$?
  if [ "$status" = "$want_status" ] && grep -qxF -- "$want_line" out.txt; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name: status $status (want $want_status), output:"
    sed 's/^/  | /' out.txt
  fi
done
# The merged file: one header, then every shard's lines.
rm -rf reports && mkdir reports && shard0 >reports/shard-0.tsv && shard1 >reports/shard-1.tsv
"$merge" reports 2 in >/dev/null
if [ "$(head -n 1 reports/all.tsv)" = "$header" ] && [ "$(grep -c . reports/all.tsv)" -eq 5 ] &&
   [ "$(grep -cx "$header" reports/all.tsv)" -eq 1 ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL all.tsv:"; cat reports/all.tsv
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

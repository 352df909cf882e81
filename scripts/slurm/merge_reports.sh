#!/bin/bash
# Merges the reports of a sharded run (scripts/slurm/sndlift_array.sbatch)
# into REPORTS/all.tsv and checks it:
#
#   scripts/slurm/merge_reports.sh REPORTS N [CORPUS]
#
# Every shard 0..N-1 must have its finished report; no input may be in more
# than one line; with CORPUS, every file of the tree (regular files and
# links to them, as `sndlift -r` takes them) must be in exactly one line.
# Prints the count of each action; exits 1 naming what is wrong, with the
# sbatch line that reruns the shards that did not finish.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: merge_reports.sh REPORTS N [CORPUS]" >&2
  exit 2
fi
reports=$1 shards=$2 corpus=${3:-}
export LC_ALL=C

missing=()
for ((k = 0; k < shards; k++)); do
  [ -f "$reports/shard-$k.tsv" ] || missing+=("$k")
done
if [ ${#missing[@]} -gt 0 ]; then
  list=$(IFS=,; echo "${missing[*]}")
  echo "merge_reports: shard(s) $list of $shards did not finish; rerun them with" >&2
  echo "  sbatch --array=$list scripts/slurm/sndlift_array.sbatch CORPUS OUT $shards $reports" >&2
  exit 1
fi

# Each report begins with its header row.
all="$reports/all.tsv"
{
  head -n 1 "$reports/shard-0.tsv"
  for ((k = 0; k < shards; k++)); do tail -n +2 "$reports/shard-$k.tsv"; done
} >"$all.tmp"
mv -f "$all.tmp" "$all"

status=0
dups=$(tail -n +2 "$all" | cut -f 1 | sort | uniq -d)
if [ -n "$dups" ]; then
  echo "merge_reports: inputs in more than one line:" >&2
  printf '  %s\n' "$dups" | head -n 20 >&2
  status=1
fi

if [ -n "$corpus" ]; then
  # The report names inputs as the walk met them (CORPUS, less one trailing
  # separator, then the path below it), control characters written as
  # \t, \n, \r or \xhh.
  top=${corpus%/}
  find "$top" -mindepth 1 \( -type f -o \( -type l -xtype f \) \) -print0 |
    perl -0 -ne 'chomp; s/([\x00-\x1f\x7f])/$1 eq "\t" ? "\\t" : $1 eq "\n" ? "\\n" : $1 eq "\r" ? "\\r" : sprintf("\\x%02x", ord $1)/ge; print "$_\n"' |
    sort >"$reports/inputs.txt"
  tail -n +2 "$all" | cut -f 1 | sort -u >"$reports/reported.txt"
  lost=$(comm -23 "$reports/inputs.txt" "$reports/reported.txt")
  extra=$(comm -13 "$reports/inputs.txt" "$reports/reported.txt")
  if [ -n "$lost" ]; then
    echo "merge_reports: $(wc -l <<<"$lost") input(s) of $corpus in no report, the first:" >&2
    head -n 20 <<<"$lost" | sed 's/^/  /' >&2
    status=1
  fi
  if [ -n "$extra" ]; then
    echo "merge_reports: $(wc -l <<<"$extra") reported input(s) not in $corpus, the first:" >&2
    head -n 20 <<<"$extra" | sed 's/^/  /' >&2
    status=1
  fi
  rm -f "$reports/inputs.txt" "$reports/reported.txt"
fi

tail -n +2 "$all" | cut -f 3 | sort | uniq -c |
  awk '{ t += $1; line = line " " $2 " " $1 } END { print t + 0 " inputs:" line }'
exit $status

#!/bin/bash
# Converts a corpus tree on a Slurm cluster, one shard per array task:
#
#   sbatch --array=0-$((N - 1)) scripts/slurm/sndlift_array.sbatch CORPUS OUT N [REPORTS]
#   scripts/slurm/merge_reports.sh REPORTS N CORPUS     # once the array has ended
#
# CORPUS and OUT must be on a file system every node shares. Task K converts
# the inputs of shard K of N (each input's path below CORPUS, hashed) into
# the mirror of CORPUS below OUT, passing over every output that exists
# already, and writes its report to REPORTS/shard-K.tsv (default
# REPORTS: OUT.reports) when it has finished. The shard count is an
# argument, not SLURM_ARRAY_TASK_COUNT, because resubmitting one failed
# index (sbatch --array=3 ...) makes an array of one task: the rerun takes
# the same shard and converts only what the failed task had not finished.
#
# The options below are defaults; those given to sbatch override them.
# SNDLIFT names the program (default: sndlift on PATH).
#SBATCH --job-name=sndlift
#SBATCH --cpus-per-task=1
#SBATCH --time=02:00:00
#SBATCH --no-requeue
#SBATCH --output=sndlift-%A_%a.log
set -euo pipefail

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: sbatch --array=0-\$((N - 1)) sndlift_array.sbatch CORPUS OUT N [REPORTS]" >&2
  exit 2
fi
corpus=$1 out=$2 shards=$3 reports=${4:-$2.reports}
shard=${SLURM_ARRAY_TASK_ID:?submit as a job array: sbatch --array=0-$((shards - 1)) ...}
if [ "$shard" -ge "$shards" ]; then
  echo "array index $shard is not below the shard count $shards" >&2
  exit 2
fi
sndlift=${SNDLIFT:-sndlift}

# As many files at once as the task has processors.
jobs=(--jobs "${SLURM_CPUS_PER_TASK:-1}")

mkdir -p "$reports"
# The report is named as the shard's only when the run went through its
# whole shard; a killed task leaves its lines under the attempt's job id.
attempt="$reports/shard-$shard.tsv.${SLURM_JOB_ID:-$$}"
echo "shard $shard/$shards on ${SLURMD_NODENAME:-$(hostname)}" >&2
"$sndlift" "${jobs[@]}" --shard "$shard/$shards" --skip-existing --report "$attempt" \
  --output-dir "$out" -r "$corpus"
mv -f "$attempt" "$reports/shard-$shard.tsv"

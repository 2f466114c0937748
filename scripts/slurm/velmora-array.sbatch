#!/bin/bash
# One Slurm array job scales the files of a work list: each array task takes
# its own shard of the list, skips what an earlier run finished and writes a
# report of its own.
#
#   find /archive -type f -print0 > files.list
#   sbatch --array=0-15 velmora-array.sbatch files.list reports --null --width 1024
#
# Arguments: LIST (as velmora-cli --files-from takes it), REPORTS (a folder),
# then any velmora-cli scale options. Resubmit the same command after a
# failure or a cancel: only the files without a current copy are scaled.
# A task ends with status 2 when some file was no image and 1 when some file
# failed; its report says which.
#SBATCH --job-name=velmora
#SBATCH --array=0-15
#SBATCH --cpus-per-task=2
#SBATCH --output=velmora-%A_%a.out
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: sbatch [--array=0-(N-1)] velmora-array.sbatch LIST REPORTS [OPTION...]" >&2
  exit 1
fi
list=$1
reports=$2
shift 2
mkdir -p "$reports"

exec "${VELMORA_CLI:-velmora-cli}" scale \
  --files-from "$list" \
  --shard slurm \
  --jobs "${SLURM_CPUS_PER_TASK:-2}" \
  --skip-existing \
  --keep-going \
  --report "$reports/report-%j.jsonl" \
  "$@"

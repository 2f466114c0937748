#!/bin/bash
# What a Slurm array job costs beside a local run: 1,000 photos scaled once
# by one local `velmora-cli scale --jobs 2` and once by two array tasks of
# one CPU each on a one-node cluster started here, in turns, several rounds.
# Prints the wall times and the ratio of the throughputs, the CPU time of
# each way and what the engine adds around the tasks (from submitting to the
# first task's start, and from the last task's end until the job has left
# the queue). Needs root and Slurm (as tests/cluster/slurm.sh); the
# machine's load is printed with the figures, which only compare within one
# run. On a busy machine the wall times favour the array: the kernel shares
# the processor between sessions (autogroup), and each task is a session of
# its own while the local run is one.
#
#   scripts/bench-cluster.sh BUILD_DIR [ROUNDS]
set -euo pipefail

build=$(realpath "${1:-build/release}")
rounds=${2:-3}
source_dir=$(realpath "$(dirname "$0")/..")
cli="$build/velmora-cli"
files=${BENCH_FILES:-1000}
# The photos' width (4 by 3): 2000 as a web preset makes them, 4000 as a
# 12-megapixel camera does.
photo_width=${PHOTO_WIDTH:-2000}
photo_height=$((photo_width * 3 / 4))
# More shards than the two CPUs (SHARDS=8: --array=0-7%2) let Slurm hand the
# next shard to whichever CPU is free.
shards=${SHARDS:-2}

# shellcheck source=tests/cluster/slurm-cluster.sh
source "$source_dir/tests/cluster/slurm-cluster.sh"
start_cluster
work="$cluster_dir/work"
mkdir -p "$work/photos"
# The tasks' CPU time, one file per task and round.
cat > "$work/timed-cli" <<SCRIPT
#!/bin/bash
exec /usr/bin/time -f "%U %S" -o "$work/cpu-\$SLURM_ARRAY_JOB_ID-\$SLURM_ARRAY_TASK_ID" "$cli" "\$@"
SCRIPT
chmod +x "$work/timed-cli"
export VELMORA_CLI="$work/timed-cli"

"$cli" scale --width "$photo_width" --quality 90 --output-dir "$work" "$source_dir/assets/sample.bmp" > /dev/null
for i in $(seq -f '%04g' "$files"); do
  cp "$work/sample ${photo_width}x$photo_height.jpg" "$work/photos/photo-$i.jpg"
done
(cd "$work/photos" && find . -name 'photo-*.jpg' -print0) > "$work/photos.list"
mv "$work/photos.list" "$work/photos/photos.list"

remove_copies() { find "$work/photos" -name '* *' -delete; }
now() { date +%s.%N; }
since() { awk -v start="$1" -v end="${2:-$(now)}" 'BEGIN { printf "%.2f", end - start }'; }
calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }

cpu_sum() { awk '{ total += $1 + $2 } END { printf "%.1f", total }' "$@"; }
# Seconds from $1 (epoch) to the first task's start, and from the last
# task's end to $2.
engine_time() {
  /usr/bin/python3 - "$1" "$2" "$3"/*.jsonl <<'PY'
import datetime, json, sys
submitted, gone = float(sys.argv[1]), float(sys.argv[2])
starts, ends = [], []
for path in sys.argv[3:]:
    last = json.loads(open(path).read().splitlines()[-1])
    starts.append(datetime.datetime.fromisoformat(last["started"].replace("Z", "+00:00")).timestamp())
    ends.append(datetime.datetime.fromisoformat(last["finished"].replace("Z", "+00:00")).timestamp())
spans = ", ".join(f"{a - submitted:.2f}-{b - submitted:.2f}" for a, b in sorted(zip(starts, ends)))
print(f"{min(starts) - submitted:.2f} s to start, {gone - max(ends):.2f} s after the end; tasks ran {spans} s")
PY
}

local_times=()
shard_times=()
slurm_times=()
for round in $(seq "$rounds"); do
  remove_copies
  start=$(now)
  /usr/bin/time -f "%U %S" -o "$work/cpu-local-$round" \
    "$cli" scale --jobs 2 --keep-going --files-from "$work/photos/photos.list" --null > /dev/null
  local_times+=("$(since "$start")")

  # The array's split without the engine: its two shards as two local
  # processes of one thread each (told one CPU as a task is, else each
  # would give its files a second thread), so what Slurm adds shows apart
  # from what a fixed split costs (shards of unequal size, processors of
  # unequal speed).
  remove_copies
  start=$(now)
  for shard in 0 1; do
    SLURM_CPUS_PER_TASK=1 "$cli" scale --jobs 1 --keep-going --shard "$shard/2" \
      --files-from "$work/photos/photos.list" --null > /dev/null &
  done
  wait
  shard_times+=("$(since "$start")")

  remove_copies
  start=$(now)
  job=$(sbatch --parsable --array=0-$((shards - 1))%2 --cpus-per-task=1 --output=/dev/null \
    "$source_dir/scripts/slurm/velmora-array.sbatch" "$work/photos/photos.list" "$work/reports-$round" --null)
  wait_for_job "$job" 1800
  gone=$(now)
  slurm_times+=("$(since "$start" "$gone")")
  echo "round $round: local --jobs 2 ${local_times[-1]} s ($(cpu_sum "$work/cpu-local-$round") s CPU)," \
    "2 local shards ${shard_times[-1]} s," \
    "$shards array tasks ${slurm_times[-1]} s ($(cpu_sum "$work"/cpu-"$job"-*) s CPU;" \
    "engine $(engine_time "$start" "$gone" "$work/reports-$round")); load $(cut -d' ' -f1-3 /proc/loadavg)"
done
"$source_dir/scripts/report-summary" "$work/reports-$rounds" | grep -E '^(counts|throughput)'

median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
local_median=$(median "${local_times[@]}")
shard_median=$(median "${shard_times[@]}")
slurm_median=$(median "${slurm_times[@]}")
echo "median: local --jobs 2 $local_median s ($(calc "$files / $local_median" 1) files/s)," \
  "2 local shards $shard_median s ($(calc "$files / $shard_median" 1) files/s)," \
  "$shards array tasks of 1 CPU (2 at a time) $slurm_median s ($(calc "$files / $slurm_median" 1) files/s)"
echo "array throughput / local throughput: $(calc "$local_median / $slurm_median")"
echo "array throughput / the same 2 shards run locally: $(calc "$shard_median / $slurm_median")"

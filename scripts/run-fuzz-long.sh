#!/usr/bin/env bash
# The long fuzz campaign (make fuzz-long): every libFuzzer target of a fuzz
# build runs until it has used its share of CPU time, growing the corpus
# kept in the repository (fuzz/corpus/TARGET), which is then minimised with
# -merge=1 and replayed by the tests. An input that takes more than 2 GiB or
# 10 s, or crashes, is a finding: it is kept under the work folder and the
# script fails.
#
#   scripts/run-fuzz-long.sh [BUILD] [CPU_MINUTES] [TARGET...]
#
# CPU time, not wall time, is counted (the machine may be shared; run it at
# nice -n 19); it is spent in slices of SLICE_SECONDS wall time each.
set -euo pipefail
build=${1:-build/fuzz}
minutes=${2:-10}
shift $(( $# > 2 ? 2 : $# ))
here=$(cd "$(dirname "$0")/.." && pwd)
work="$build/fuzz-long"
slice=${SLICE_SECONDS:-120}
mkdir -p "$work"
summary="$work/summary-$$.txt"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for target in "$build"/fuzz/*_fuzzer; do
    [ -x "$target" ] && targets+=("$(basename "$target" _fuzzer)")
  done
fi

# Seeds: the target's own seeds and, for the targets that take whole files,
# the shared test images and the fixtures built for the tests.
seeds_of() {
  local name=$1
  [ -d "$here/fuzz/seeds/$name" ] && echo "$here/fuzz/seeds/$name"
  case "$name" in
    content|prepare|streamed)
      echo "$here/tests/fixtures"
      [ -d "$here/../shared/testsuites" ] && echo "$here/../shared/testsuites"
      ;;
  esac
  return 0
}

# libFuzzer's -timeout counts wall time: on a busy machine at nice 19 an
# input can pass it without being slow. Each timeout is run again alone and
# kept as a finding only when it needs 10 s of CPU time.
recheck_timeouts() {
  local target=$1 artifacts=$2 slow=$3 unit used
  for unit in "$artifacts"/timeout-*; do
    [ -e "$unit" ] || continue
    # Ended by the CPU limit past 12 s, or by the wall-clock backstop.
    ( ulimit -t 12; /usr/bin/time -f '%U %S' -o "$unit.time" timeout 900 "$target" -rss_limit_mb=2048 "$unit" \
      >/dev/null 2>&1 ) || true
    used=$(tail -n 1 "$unit.time" 2>/dev/null | awk '{ printf "%d", $1 + $2 }')
    if [ "${used:-60}" -lt 10 ]; then
      mkdir -p "$slow" && mv "$unit" "$unit.time" "$slow/"
    else
      rm -f "$unit.time"
    fi
  done
}

# CPU seconds per target; fractions of a minute are fine for a short run.
budget=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')
status=0
printf '%-12s %8s %12s %8s %10s %s\n' target cpu-min executions files bytes findings > "$summary"
for name in "${targets[@]}"; do
  target="$build/fuzz/${name}_fuzzer"
  corpus="$here/fuzz/corpus/$name"
  grown="$work/$name/grown"
  artifacts="$work/$name/artifacts"
  mkdir -p "$corpus" "$grown" "$artifacts"
  mapfile -t seeds < <(seeds_of "$name")
  cpu=0
  executions=0
  round=0
  echo "== $name: $minutes CPU-minutes"
  while [ "$cpu" -lt "$budget" ]; do
    round=$((round + 1))
    log="$work/$name/round-$round.log"
    # Only the first slice reads the seeds; later ones go on from what grew.
    inputs=("$grown" "$corpus")
    [ "$round" -eq 1 ] && inputs+=("${seeds[@]}")
    /usr/bin/time -f '%U %S' -o "$work/$name/time" "$target" "${inputs[@]}" \
      -max_total_time="$slice" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1 || true
    recheck_timeouts "$target" "$artifacts" "$work/$name/slow-under-load"
    used=$(tail -n 1 "$work/$name/time" | awk '{ printf "%d", $1 + $2 }')
    cpu=$((cpu + (used > 0 ? used : 1)))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    executions=$((executions + ${runs:-0}))
    # Kept per round, so that an interrupted campaign still has its figures.
    echo "round $round: ${used} CPU-s, ${runs:-0} executions" >> "$work/$name/progress"
  done
  # Minimise the kept corpus with what grew: only inputs that add coverage stay.
  merged="$work/$name/merged"
  rm -rf "$merged" && mkdir -p "$merged"
  "$target" -merge=1 -rss_limit_mb=2048 -timeout=10 -max_len=65536 "$merged" "$corpus" "$grown" \
    >"$work/$name/merge.log" 2>&1
  rm -rf "$corpus" && mv "$merged" "$corpus"
  # The targets that take whole files keep hundreds of seed images; the
  # repository keeps the smallest of them, up to the cap.
  cap=${CORPUS_CAP_BYTES:-1048576}
  kept=0
  while IFS=' ' read -r size file; do
    kept=$((kept + size))
    [ "$kept" -gt "$cap" ] && rm -f "$file"
  done < <(find "$corpus" -type f -printf '%s %p\n' | sort -n)
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(du -sb "$corpus" | cut -f1)
  # slow-unit files are notes, not failures.
  findings=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if [ "$findings" -gt 0 ]; then
    echo "!! $name: $findings finding(s) in $artifacts/"
    status=1
  fi
  printf '%-12s %8s %12d %8d %10d %d\n' "$name" "$(awk -v s="$cpu" 'BEGIN { printf "%.1f", s / 60 }')" \
    "$executions" "$files" "$bytes" "$findings" | tee -a "$summary"
done
echo
cat "$summary"
exit $status

#!/usr/bin/env bash
# Times the whole scale command (JPEG decode, Lanczos3 resample to width 450,
# JPEG encode, file write) on a synthetic 4000 x 3000 camera-sized picture.
# Usage: scripts/bench-scale.sh BUILD_DIR   (a release build with benchmarks)
set -euo pipefail

build=${1:?usage: scripts/bench-scale.sh BUILD_DIR}
build=$(cd "$build" && pwd)
cli="$build/velmora-cli"
maker="$build/bench/velmora_make_bench_image"
data="$build/bench-data"
image="$data/bench-4000x3000.jpg"

for tool in "$cli" "$maker"; do
  if [ ! -x "$tool" ]; then
    echo "bench-scale: $tool is missing; build the release preset first" >&2
    exit 1
  fi
done
if [ ! -x /usr/bin/time ]; then
  echo "bench-scale: /usr/bin/time is missing (Debian package: time)" >&2
  exit 1
fi

mkdir -p "$data"
if [ ! -f "$image" ]; then
  "$maker" "$image"
fi
# The output of an earlier run would only be overwritten; remove it so every
# run writes a fresh file.
rm -f "$data/bench-4000x3000 450x337.jpg"

report="$data/time-report.txt"
/usr/bin/time -v -o "$report" "$cli" scale --width 450 "$image"

wall=$(sed -n 's/^.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$report")
# m:ss.cc or h:mm:ss as seconds
wall_s=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')
rss_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$report")
user=$(sed -n 's/^[[:space:]]*User time (seconds): //p' "$report")
sys=$(sed -n 's/^[[:space:]]*System time (seconds): //p' "$report")

echo
echo "velmora-cli scale --width 450, $(basename "$image") -> 450x337"
echo "  wall time:        ${wall_s} s"
echo "  cpu time:         ${user}s user, ${sys}s system"
echo "  peak memory:      $((rss_kb / 1024)) MiB (maximum resident set size $rss_kb kB)"

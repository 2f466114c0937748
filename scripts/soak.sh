#!/usr/bin/env bash
# The soak: velmora-cli scale --keep-going --jobs 2 over COUNT files (every
# format the shared suites and fixtures hold, a few large pictures, 5%
# corrupt), and over 100 of the same mix; prints the peak memory of both,
# and the open descriptors and threads seen early and late in the long run.
# With WINDOW=1 also the window given WINDOW_FILES valid files at once under
# Xvfb (its peak memory, descriptors and threads).
#
#   scripts/soak.sh [BUILD] [COUNT]
#
# Not part of make test. Needs ImageMagick's convert for the large inputs.
set -euo pipefail
build=${1:-build/release}
count=${2:-10000}
here=$(cd "$(dirname "$0")/.." && pwd)
cli="$build/velmora-cli"
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The pool: the images of the shared suites and the fixtures, by extension.
pool="$work/pool"
mkdir -p "$pool"
exts='tga|pbm|pgm|ppm|cel|pic|png|gif|pcx|psd|psp|tif|tiff|eps|sgi|rgb|bw|pcd|rla|jpg|jpeg|bmp'
find "$here/../shared/testsuites" "$here/tests/fixtures" "$here/assets" -type f -size -4M 2>/dev/null |
  grep -Ei "\.($exts)\$" | sort > "$work/pool.txt"
convert -size 4000x3000 gradient:navy-orange "$pool/large.png"
convert "$pool/large.png" -quality 90 "$pool/large.jpg"
convert "$pool/large.png" -compress lzw "$pool/large.tif"
ls "$pool"/large.* >> "$work/pool.txt"
mapfile -t sources < "$work/pool.txt"
echo "pool: ${#sources[@]} files"

# n files in folder: links to the pool in turn (a large one every 100th),
# every 20th a corrupt copy (cut short or with its middle overwritten).
make_batch() {
  local folder=$1 n=$2 i src ext
  mkdir -p "$folder/in" "$folder/out"
  for ((i = 0; i < n; i++)); do
    if ((i % 100 == 99)); then
      src="$pool/large.$(echo png jpg tif | cut -d' ' -f$((i / 100 % 3 + 1)))"
    else
      src=${sources[$((i * 7919 % ${#sources[@]}))]}
    fi
    ext=${src##*.}
    if ((i % 20 == 19)); then
      if ((i % 40 == 19)); then
        head -c $(( $(stat -c %s "$src") / 2 )) "$src" > "$folder/in/f$i.$ext"
      else
        cp "$src" "$folder/in/f$i.$ext"
        size=$(stat -c %s "$folder/in/f$i.$ext")
        dd if=/dev/urandom of="$folder/in/f$i.$ext" bs=1 count=64 seek=$((size / 3)) conv=notrunc status=none
      fi
    else
      ln -s "$src" "$folder/in/f$i.$ext"
    fi
  done
  find "$folder/in" -mindepth 1 | sort -V > "$folder/list.txt"
}

# Runs the batch, sampling descriptors and threads; prints the figures.
run_batch() {
  local folder=$1 label=$2
  /usr/bin/time -f '%M %e' -o "$folder/time" "$cli" scale --keep-going --jobs 2 --output-dir "$folder/out" \
    --files-from "$folder/list.txt" > "$folder/out.txt" 2> "$folder/err.txt" &
  local timer=$! pid=""
  while [ -z "$pid" ] && kill -0 "$timer" 2>/dev/null; do pid=$(pgrep -P "$timer" || true); sleep 0.05; done
  : > "$folder/samples"
  while [ -n "$pid" ] && [ -d "/proc/$pid" ]; do
    fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
    threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    done_files=$(wc -l < "$folder/out.txt")
    [ "$fds" -gt 0 ] && echo "$done_files $fds $threads" >> "$folder/samples"
    sleep 0.2
  done
  wait "$timer" || true
  read -r peak seconds < <(tail -n 1 "$folder/time")
  printf '%-6s files: %6d  peak memory: %7d KiB  wall: %7.1f s  result: %s\n' "$label" \
    "$(wc -l < "$folder/list.txt")" "$peak" "$seconds" "$(tail -1 "$folder/out.txt")"
  local total
  total=$(wc -l < "$folder/samples")
  if [ "$total" -ge 10 ]; then
    head -n $((total / 10)) "$folder/samples" | awk '{ f = f > $2 ? f : $2; t = t > $3 ? t : $3 } END { printf "       first tenth: at most %d descriptors, %d threads\n", f, t }'
    tail -n $((total / 10)) "$folder/samples" | awk '{ f = f > $2 ? f : $2; t = t > $3 ? t : $3 } END { printf "       last tenth:  at most %d descriptors, %d threads\n", f, t }'
  fi
  echo "$peak" > "$folder/peak"
}

make_batch "$work/small" 100
make_batch "$work/large" "$count"
run_batch "$work/small" 100
run_batch "$work/large" "$count"
small=$(cat "$work/small/peak")
large=$(cat "$work/large/peak")
awk -v s="$small" -v l="$large" -v n="$count" \
  'BEGIN { printf "peak at %d files is %.1f%% of the peak at 100 (goal: within 10%%)\n", n, 100 * l / s }'

if [ "${WINDOW:-0}" = 1 ] && [ -x "$build/velmora" ]; then
  files=${WINDOW_FILES:-2000}
  grep -v -E '/f[0-9]*(19|39|59|79|99)\.' "$work/large/list.txt" | head -n "$files" > "$work/window.txt"
  mkdir -p "$work/window"
  mapfile -t shown < "$work/window.txt"
  xvfb-run -a "$build/velmora" "${shown[@]}" > /dev/null 2>&1 &
  sleep 2
  pid=$(pgrep -n -x velmora || true)
  fdmax=0 thmax=0
  last=-1 same=0
  while [ -n "$pid" ] && [ -d "/proc/$pid" ] && [ "$same" -lt 50 ]; do
    fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
    threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")
    fdmax=$((fds > fdmax ? fds : fdmax)); thmax=$((threads > thmax ? threads : thmax))
    copies=$(find "$work/large/in" -name '* *.jpg' 2>/dev/null | wc -l)
    if [ "$copies" -eq "$last" ]; then same=$((same + 1)); else same=0; last=$copies; fi
    sleep 0.2
  done
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo "?")
  kill "$pid" 2>/dev/null || true
  echo "window: $files files dropped, $last copies made, peak memory $hwm KiB, at most $fdmax descriptors and $thmax threads"
fi

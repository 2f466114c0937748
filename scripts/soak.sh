#!/usr/bin/env bash
# The soak: velmora-cli scale --keep-going --jobs 2 over COUNT files (every
# format the shared suites and fixtures hold, a few large pictures, 5%
# corrupt), over 100 of the same mix and over each input once; prints the
# peak memory of each, and the open descriptors and threads seen early and
# late in the long run.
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
# every 20th a corrupt copy (cut short, or 64 bytes of its middle
# overwritten). One python3 process: a process per file is too slow.
make_batch() {
  mkdir -p "$1/in" "$1/out"
  python3 - "$1" "$2" "$pool" "$work/pool.txt" <<'PY'
import os, random, sys
folder, n, pool, listing = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
sources = [line.rstrip("\n") for line in open(listing)]
large = [os.path.join(pool, "large." + e) for e in ("png", "jpg", "tif")]
noise = random.Random(19)
names = []
for i in range(n):
    src = large[i // 100 % 3] if i % 100 == 99 else sources[i * 7919 % len(sources)]
    name = os.path.join(folder, "in", "f%d.%s" % (i, src.rsplit(".", 1)[1]))
    if i % 20 == 19:
        data = bytearray(open(src, "rb").read())
        if i % 40 == 19:
            data = data[: len(data) // 2]
        else:
            at = len(data) // 3
            data[at : at + 64] = bytes(noise.randrange(256) for _ in range(64))
        open(name, "wb").write(data)
    else:
        os.symlink(src, name)
    names.append(name)
open(os.path.join(folder, "list.txt"), "w").write("".join(x + "\n" for x in names))
PY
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

# The peak follows the most demanding picture, so the long run is compared
# with a run over every distinct input once as well as with 100 of them.
if [ "$count" -gt 0 ]; then
  make_batch "$work/small" 100
  make_batch "$work/once" "${#sources[@]}"
  make_batch "$work/large" "$count"
  run_batch "$work/small" 100
  run_batch "$work/once" once
  run_batch "$work/large" "$count"
  large=$(cat "$work/large/peak")
  for reference in small once; do
    awk -v r="$(cat "$work/$reference/peak")" -v l="$large" -v n="$count" -v what="$reference" \
      'BEGIN { printf "peak at %d files is %.1f%% of the peak of the %s run\n", n, 100 * l / r, what }'
  done
fi

# The window's own process among the descendants of pid.
window_pid() {
  local child
  for child in $(pgrep -P "$1"); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = velmora ] && echo "$child" && return
    window_pid "$child"
  done
}

window="$build/app/window/velmora"
if [ "${WINDOW:-0}" = 1 ] && [ -x "$window" ]; then
  files=${WINDOW_FILES:-2000}
  # Files the command line scales, only: the window's batch stops at its
  # first error (and the suites hold files that must be refused).
  mkdir -p "$work/window/in" "$work/valid"
  "$cli" scale --keep-going --jobs 2 --output-dir "$work/valid" --files-from "$work/pool.txt" \
    --report "$work/valid.jsonl" > /dev/null 2>&1 || true
  python3 - "$work/valid.jsonl" "$work/window/in" "$files" <<'PY'
import json, os, sys
report, folder, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
valid = [r["source"] for r in map(json.loads, open(report)) if r.get("status") == "scaled"]
for i in range(n):
    os.symlink(valid[i % len(valid)], os.path.join(folder, "w%d.%s" % (i, valid[i % len(valid)].rsplit(".", 1)[1])))
PY
  mapfile -t shown < <(find "$work/window/in" -type l | sort -V)
  xvfb-run -a "$window" "${shown[@]}" > /dev/null 2>&1 &
  runner=$!
  pid=""
  while [ -z "$pid" ] && kill -0 "$runner" 2>/dev/null; do pid=$(window_pid "$runner"); sleep 0.2; done
  fdmax=0 thmax=0 last=-1 same=0
  # Sampled until no copy has appeared for 10 s.
  while [ -n "$pid" ] && [ -d "/proc/$pid" ] && [ "$same" -lt 50 ]; do
    fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
    threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")
    fdmax=$((fds > fdmax ? fds : fdmax)); thmax=$((threads > thmax ? threads : thmax))
    copies=$(find "$work/window/in" -name '* *.jpg' 2>/dev/null | wc -l)
    if [ "$copies" -eq "$last" ]; then same=$((same + 1)); else same=0; last=$copies; fi
    sleep 0.2
  done
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo "?")
  kill "$pid" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  echo "window: $files files dropped, $last copies made, peak memory $hwm KiB, at most $fdmax descriptors and $thmax threads"
fi

#!/usr/bin/env bash
# Scales generated batches of mixed files (several formats, some not images,
# one corrupt) with --keep-going --jobs 2 and reports each run's peak memory,
# to show it does not grow with the number of files, and the time of a second
# run that replaces every copy (the cost of syncing a replaced copy).
# Usage: scripts/batch-memory.sh BUILD_DIR [COUNT...]   (default counts: 20 200)
set -euo pipefail

build=${1:?usage: scripts/batch-memory.sh BUILD_DIR [COUNT...]}
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(20 200)
build=$(cd "$build" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cli="$build/velmora-cli"
maker="$build/bench/velmora_make_bench_image"
fixtures="$source_dir/tests/fixtures"
for tool in "$cli" "$maker" /usr/bin/time; do
  [ -x "$tool" ] || { echo "batch-memory: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
templates="$work/templates"
mkdir -p "$templates"

# One template per kind; the batch links to them under its own names.
"$maker" "$templates/camera.jpg"   # 4000 x 3000
"$cli" scale --width 1600 "$templates/camera.jpg" >/dev/null
mv "$templates/camera 1600x1200.jpg" "$templates/medium.jpg"
{ printf 'P6\n1200 900\n255\n'; head -c $((1200 * 900 * 3)) /dev/urandom; } >"$templates/noise.ppm"
{ printf 'P5\n1200 900\n255\n'; head -c $((1200 * 900)) /dev/urandom; } >"$templates/noise.pgm"
# Uncompressed 24-bit Targa, 1000 x 750.
{ printf '\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\xe8\x03\xee\x02\x18\x00'
  head -c $((1000 * 750 * 3)) /dev/urandom; } >"$templates/noise.tga"
cp "$fixtures/png/rgb16_paeth.png" "$templates/small.png"
cp "$fixtures/gif/local_table.gif" "$templates/small.gif"
cp "$fixtures/pcx/vga_8bit_palette.pcx" "$templates/small.pcx"
cp "$source_dir/assets/sample.bmp" "$templates/sample.bmp"
printf 'Not a picture.\n' >"$templates/notes.txt"
cp "$fixtures/png/idat_crc_mismatch.png" "$templates/corrupt.png"   # rejected: bad checksum

kinds=(camera.jpg noise.ppm noise.pgm noise.tga small.png small.gif small.pcx sample.bmp notes.txt medium.jpg)
for count in "${counts[@]}"; do
  batch="$work/batch-$count"
  mkdir -p "$batch/in" "$batch/out"
  files=()
  images=0
  for ((i = 0; i < count; i++)); do
    kind=${kinds[i % ${#kinds[@]}]}
    if [ "$i" -eq $((count / 2)) ]; then
      kind=corrupt.png
    fi
    name=$(printf 'f%03d.%s' "$i" "${kind#*.}")
    ln "$templates/$kind" "$batch/in/$name"
    files+=("$batch/in/$name")
    case $kind in notes.txt|corrupt.png) ;; *) images=$((images + 1)) ;; esac
  done
  set +e
  /usr/bin/time -v -o "$batch/time.txt" "$cli" scale --keep-going --jobs 2 --output-dir "$batch/out" \
    "${files[@]}" >"$batch/stdout.txt" 2>"$batch/stderr.txt"
  status=$?
  set -e
  rss_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$batch/time.txt")
  wall=$(sed -n 's/^.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$batch/time.txt")
  written=$(find "$batch/out" -name '*.jpg' | wc -l)
  echo "$count files: exit $status, $written of $images images written, peak memory $((rss_kb / 1024)) MiB, wall $wall"
  echo "  $(tail -n 1 "$batch/stdout.txt"); stderr: $(cat "$batch/stderr.txt")"
  [ "$written" -eq "$images" ] || { echo "batch-memory: not every image was written" >&2; exit 1; }
  # Again over the copies just written: each is replaced now, synced to disk
  # before its rename, which is what that costs.
  /usr/bin/time -v -o "$batch/time-again.txt" "$cli" scale --keep-going --jobs 2 --output-dir "$batch/out" \
    "${files[@]}" >/dev/null 2>&1 || true
  again=$(sed -n 's/^.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$batch/time-again.txt")
  echo "  again, replacing every copy (each synced first): wall $again"
done

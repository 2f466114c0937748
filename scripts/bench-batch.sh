#!/usr/bin/env bash
# Batches side by side: 40 copies of the 4000 x 3000 bench photo (JPEG), and
# a mixed batch (PNG, TIFF, GIF, PSD), scaled to 450 wide at quality 90 by
# velmora-cli --jobs 2 (exact, and with --draft) and by vipsthumbnail (one
# process for the batch, and two at a time through xargs -P2). Tools take
# turns within each round; medians of wall time and peak memory, and the
# ratios to vipsthumbnail's one-process run of the same round, are printed.
# The exact batch's copies are compared byte for byte with one-at-a-time
# runs, and the draft copies' PSNR against the exact ones is reported.
#
# Usage: scripts/bench-batch.sh BUILD_DIR [ROUNDS]   (COUNT=40 files a batch)
set -euo pipefail

build=${1:?usage: scripts/bench-batch.sh BUILD_DIR [ROUNDS]}
build=$(cd "$build" && pwd)
rounds=${2:-5}
count=${COUNT:-40}
cli="$build/velmora-cli"
maker="$build/bench/velmora_make_bench_image"
data="$build/bench-batch"
magick=/usr/bin/convert
vips=/usr/bin/vipsthumbnail
for tool in "$cli" "$maker" "$magick" "$vips"; do
  [ -x "$tool" ] || { echo "bench-batch: $tool is missing (make build; imagemagick, libvips-tools)" >&2; exit 1; }
done

mkdir -p "$data"
photo="$data/photo.jpg"
[ -f "$photo" ] || "$maker" "$photo" >/dev/null
base="$data/photo.ppm"
[ -f "$base" ] || "$magick" "$photo" "$base"

make_batch() {  # name -> fills $data/name/in
  local name=$1 dir="$data/$1/in" i
  [ -d "$dir" ] && return
  mkdir -p "$dir"
  case $name in
    jpeg) for i in $(seq -w 1 "$count"); do cp "$photo" "$dir/p$i.jpg"; done ;;
    mixed)
      "$magick" "$base" "$data/m.png"; "$magick" "$base" -compress LZW "$data/m.tif"
      "$magick" "$base" "$data/m.gif"; "$magick" "$base" "$data/m.psd"
      for i in $(seq -w 1 $((count / 4))); do
        for ext in png tif gif psd; do cp "$data/m.$ext" "$dir/p$i-$ext.$ext"; done
      done ;;
  esac
}

# run KIND BATCH -> "wall peak_kb"
run() {
  local kind=$1 batch=$2 in="$data/$2/in" out="$data/$2/out-$1" report="$data/time.txt"
  rm -rf "$out"; mkdir -p "$out"
  case $kind in
    exact) /usr/bin/time -f "%e %M" -o "$report" "$cli" scale --jobs 2 --width 450 --quality 90 --output-dir "$out" "$in"/* >/dev/null ;;
    draft) /usr/bin/time -f "%e %M" -o "$report" "$cli" scale --jobs 2 --draft --width 450 --quality 90 --output-dir "$out" "$in"/* >/dev/null ;;
    vips) /usr/bin/time -f "%e %M" -o "$report" "$vips" -s 450x -o "$out/%s.jpg[Q=90]" "$in"/* ;;
    vips2) /usr/bin/time -f "%e %M" -o "$report" sh -c "ls -d '$in'/* | xargs -P2 -n $((count / 2)) '$vips' -s 450x -o '$out/%s.jpg[Q=90]'" ;;
  esac
  cat "$report"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

kinds="exact draft vips vips2"
for batch in jpeg mixed; do
  make_batch "$batch"
  : > "$data/$batch.times"
  for round in $(seq 1 "$rounds"); do
    for kind in $kinds; do
      echo "$round $kind $(run "$kind" "$batch")" >> "$data/$batch.times"
    done
  done
  echo "== $batch batch ($(ls "$data/$batch/in" | wc -l) files, $rounds rounds)"
  printf '%-7s %8s %9s %10s\n' run wall_s peak_MiB vs_vips
  for kind in $kinds; do
    # the ratio per round, then its median: both tools saw the same load
    ratio=$(awk -v k="$kind" '$2 == k { w[$1] = $3 } $2 == "vips" { v[$1] = $3 } END { for (r in w) print w[r] / v[r] }' \
      "$data/$batch.times" | median)
    wall=$(awk -v k="$kind" '$2 == k { print $3 }' "$data/$batch.times" | median)
    peak=$(awk -v k="$kind" '$2 == k { print $4 / 1024 }' "$data/$batch.times" | median)
    printf '%-7s %8.2f %9.1f %10.2f\n' "$kind" "$wall" "$peak" "$ratio"
  done
done

# Exact copies equal one-at-a-time runs; draft copies' PSNR against exact.
single="$data/jpeg/out-single"; rm -rf "$single"; mkdir -p "$single"
"$cli" scale --jobs 1 --width 450 --quality 90 --output-dir "$single" "$data/jpeg/in"/* >/dev/null
"$cli" scale --jobs 1 --width 450 --quality 90 --output-dir "$single" "$data/mixed/in"/* >/dev/null
differ=0
for f in "$data/jpeg/out-exact"/* "$data/mixed/out-exact"/*; do
  cmp -s "$f" "$single/$(basename "$f")" || { echo "differs from one at a time: $f"; differ=1; }
done
[ $differ -eq 0 ] && echo "exact batches: every copy byte-identical to one-at-a-time runs"
first=$(ls "$data/jpeg/out-exact" | head -1)
psnr=$(/usr/bin/compare -metric PSNR "$data/jpeg/out-exact/$first" "$data/jpeg/out-draft/$first" null: 2>&1 || true)
echo "draft vs exact, $first: PSNR $psnr dB"

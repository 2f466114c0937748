#!/usr/bin/env bash
# Times velmora-cli against vipsthumbnail and ImageMagick's convert (one
# thread) on 4000 x 3000 photo-like pictures of every format Velmora reads,
# all three scaling to 450 wide at quality 90. The tools take turns within
# each round, so a busy machine slows all of them alike; only the ratios of
# one run mean anything (absolute times drift by a quarter between runs).
#
# Usage: scripts/bench-peers.sh BUILD_DIR [ROUNDS]
#   FORMATS="jpg png ..." picks inputs (default: all in the list below).
#   BEFORE=path/to/an/older/velmora-cli times that build too, in the same
#   rounds, for a before/after comparison of a change (column "/before").
# The peers are installed here for benchmarking only; nothing else needs them.
set -euo pipefail

build=${1:?usage: scripts/bench-peers.sh BUILD_DIR [ROUNDS]}
build=$(cd "$build" && pwd)
rounds=${2:-5}
cli="$build/velmora-cli"
before=${BEFORE:-}
maker="$build/bench/velmora_make_bench_image"
data="$build/bench-peers"
out="$data/out"
# The Debian binaries by full path: a wrapper of the same name elsewhere on
# PATH would be timed instead.
magick=/usr/bin/convert
vips=/usr/bin/vipsthumbnail

# Inputs: a short name each; make_input builds one from the generator's PPM.
# New readers join by adding a name here and a case in make_input.
default_formats="jpg jpg-prog png ppm pgm gif tga bmp pcx tif-lzw tif-deflate psd sgi heic avif webp jxl"
formats=${FORMATS:-$default_formats}

make_input() {  # name base.ppm -> prints the file made
  local name=$1 base=$2 file
  case $name in
    jpg) file="$data/photo.jpg"; [ -f "$file" ] || "$maker" "$file" >/dev/null ;;
    jpg-prog) file="$data/photo-progressive.jpg"; [ -f "$file" ] || "$magick" "$base" -interlace Plane -quality 90 "$file" ;;
    ppm) file=$base ;;
    pgm) file="$data/photo.pgm"; [ -f "$file" ] || "$magick" "$base" -colorspace Gray "$file" ;;
    bmp) file="$data/photo.bmp"; [ -f "$file" ] || "$magick" "$base" "BMP3:$file" ;;
    tif-lzw) file="$data/photo-lzw.tif"; [ -f "$file" ] || "$magick" "$base" -compress LZW -define tiff:predictor=2 "$file" ;;
    tif-deflate) file="$data/photo-deflate.tif"; [ -f "$file" ] || "$magick" "$base" -compress Zip -define tiff:predictor=2 "$file" ;;
    png | gif | tga | pcx | psd | sgi) file="$data/photo.$name"; [ -f "$file" ] || "$magick" "$base" "$file" ;;
    # Debian's own encoders, from the PNG, at their usual photo settings.
    heic) file="$data/photo.heic"; [ -f "$file" ] || heif-enc -q 85 "$(make_input png "$base")" -o "$file" >/dev/null ;;
    avif) file="$data/photo.avif"; [ -f "$file" ] || avifenc -j 2 -s 8 "$(make_input png "$base")" "$file" >/dev/null ;;
    webp) file="$data/photo.webp"; [ -f "$file" ] || cwebp -quiet -q 85 "$(make_input png "$base")" -o "$file" ;;
    jxl) file="$data/photo.jxl"; [ -f "$file" ] || cjxl -q 85 "$(make_input png "$base")" "$file" 2>/dev/null ;;
    *) echo "bench-peers: no recipe for input '$name'" >&2; exit 1 ;;
  esac
  echo "$file"
}

ensure_peers() {
  if [ -x "$magick" ] && [ -x "$vips" ]; then
    return
  fi
  echo "bench-peers: installing imagemagick and libvips-tools (for benchmarking only)"
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    imagemagick libvips-tools time
}

# run TOOL INPUT -> "wall cpu peak_kb" of one run
run() {
  local tool=$1 input=$2 report="$data/time.txt"
  case $tool in
    velmora) /usr/bin/time -f "%e %U %S %M" -o "$report" "$cli" scale --width 450 --quality 90 "$input" >/dev/null || return 1 ;;
    before) /usr/bin/time -f "%e %U %S %M" -o "$report" "$before" scale --width 450 --quality 90 "$input" >/dev/null || return 1 ;;
    vips) /usr/bin/time -f "%e %U %S %M" -o "$report" "$vips" "$input" -s 450x -o "$out/vips.jpg[Q=90]" || return 1 ;;
    magick)
      MAGICK_THREAD_LIMIT=1 /usr/bin/time -f "%e %U %S %M" -o "$report" \
        "$magick" "$input" -filter Lanczos -resize 450x -quality 90 "$out/magick.jpg" || return 1 ;;
  esac
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$report"
}

# A peer that cannot read a format scores 0 (shown as a ratio of 0.00).
run_or_zero() {
  run "$@" 2>/dev/null || echo "0 0 0"
}

median() {  # numbers on stdin
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for tool in "$cli" "$maker" ${before:+"$before"}; do
  if [ ! -x "$tool" ]; then
    echo "bench-peers: $tool is missing; build the release preset first" >&2
    exit 1
  fi
done
ensure_peers
mkdir -p "$data" "$out"
base="$data/photo.ppm"
[ -f "$base" ] || "$maker" "$base" >/dev/null

declare -A file
for name in $formats; do
  file[$name]=$(make_input "$name" "$base")
done

echo "load before: $(uptime)"
samples="$data/samples.txt"
: >"$samples"
for ((round = 1; round <= rounds; round++)); do
  for name in $formats; do
    for tool in velmora vips magick ${before:+before}; do
      echo "$name $tool $(run_or_zero "$tool" "${file[$name]}")" >>"$samples"
    done
    rm -f "$data"/*" 450x"*.jpg
  done
done
echo "load after:  $(uptime)"
echo "$rounds rounds, medians; ratio = Velmora / peer (below 1: Velmora is faster or smaller)"
echo

stat_of() {  # name tool column(3 wall, 4 cpu, 5 peak kB)
  awk -v n="$1" -v t="$2" -v c="$3" '$1 == n && $2 == t { print $c }' "$samples" | median
}

printf '%-6s %9s %7s %7s %7s | %7s %7s | %9s %9s | %s%s\n' input bytes velmora vips magick "/vips" "/magick" "cpu v" "cpu vips" \
  "peak MiB v/vips/magick" "${before:+ | /before (wall, same rounds)}"
for name in $formats; do
  size=$(stat -c %s "${file[$name]}")
  wv=$(stat_of "$name" velmora 3); ws=$(stat_of "$name" vips 3); wm=$(stat_of "$name" magick 3)
  cv=$(stat_of "$name" velmora 4); cs=$(stat_of "$name" vips 4)
  mv=$(stat_of "$name" velmora 5); ms=$(stat_of "$name" vips 5); mm=$(stat_of "$name" magick 5)
  wb=0
  [ -n "$before" ] && wb=$(stat_of "$name" before 3)
  awk -v n="$name" -v b="$size" -v wv="$wv" -v ws="$ws" -v wm="$wm" -v cv="$cv" -v cs="$cs" \
      -v mv="$mv" -v ms="$ms" -v mm="$mm" -v wb="$wb" -v hb="${before:+1}" 'BEGIN {
    printf "%-6s %9d %6.2fs %6.2fs %6.2fs | %7.2f %7.2f | %8.2fs %8.2fs | %d / %d / %d",
      n, b, wv, ws, wm, (ws > 0 ? wv / ws : 0), (wm > 0 ? wv / wm : 0), cv, cs, mv / 1024, ms / 1024, mm / 1024
    if (hb) printf " | %.2f", (wb > 0 ? wv / wb : 0)
    printf "\n"
  }'
done

#!/usr/bin/env bash
# Seeds for the fuzz targets of the library-backed readers, made here by
# Debian's encoders from a small generated picture (no sample files are kept
# in the repository). Usage: make-library-seeds.sh FOLDER; writes
# FOLDER/webp, FOLDER/heif and FOLDER/jxl. Encoders that are missing are
# skipped.
set -euo pipefail
out=${1:?folder}
mkdir -p "$out/webp" "$out/heif" "$out/jxl"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 48x32 gradient:'#204080-#e0a020' "$work/photo.png"
convert -size 48x32 gradient:'#204080-#e0a020' \( -size 48x32 gradient:white-black -rotate 90 \) \
  -alpha off -compose copy-opacity -composite "$work/alpha.png"
run() { "$@" >/dev/null 2>&1 || echo "skipped: $*"; }
if command -v cwebp >/dev/null; then
  run cwebp -q 80 "$work/photo.png" -o "$out/webp/lossy.webp"
  run cwebp -lossless "$work/alpha.png" -o "$out/webp/lossless-alpha.webp"
  run cwebp -q 80 "$work/alpha.png" -o "$out/webp/lossy-alpha.webp"
  run img2webp -lossy "$work/photo.png" "$work/alpha.png" -o "$out/webp/animated.webp"
fi
if command -v heif-enc >/dev/null; then
  run heif-enc -q 60 "$work/photo.png" -o "$out/heif/photo.heic"
  run heif-enc -q 60 --colour_primaries 12 --transfer_characteristic 13 "$work/alpha.png" -o "$out/heif/p3-alpha.heic"
fi
if command -v avifenc >/dev/null; then
  run avifenc -s 9 "$work/photo.png" "$out/heif/photo.avif"
  run avifenc -s 9 -d 10 --irot 1 "$work/alpha.png" "$out/heif/rotated-10bit-alpha.avif"
fi
if command -v cjxl >/dev/null; then
  run cjxl -q 80 "$work/photo.png" "$out/jxl/photo.jxl"
  run cjxl -d 0 "$work/alpha.png" "$out/jxl/lossless-alpha.jxl"
fi

#!/usr/bin/env bash
# kill -9 at random moments of RUNS velmora-cli batches over large inputs,
# then checks the folder: nothing but the sources and complete copies, and
# where a copy existed before, the old one whole unless the new one is.
#
#   scripts/kill-test.sh [BUILD] [RUNS]
#
# Not part of make test: it takes minutes. Needs ImageMagick's convert to
# make the inputs (SIZE=WxH, default 4000x3000).
set -euo pipefail
build=${1:-build/release}
runs=${2:-200}
cli="$build/velmora-cli"
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Inputs: three large pictures in formats with different readers.
src="$work/src"
mkdir -p "$src"
convert -size "${SIZE:-4000x3000}" gradient:navy-orange -swirl 300 "$src/a.png"
convert "$src/a.png" -quality 92 "$src/b.jpg"
convert "$src/a.png" -compress zip "$src/c.tif"
names=("a 450x337.jpg" "b 450x337.jpg" "c 450x337.jpg")

# The copies a whole run writes, and older copies to be replaced.
"$cli" scale --keep-going "$src"/a.png "$src"/b.jpg "$src"/c.tif >/dev/null
mkdir -p "$work/new" "$work/old"
for n in "${names[@]}"; do
  mv "$src/$n" "$work/new/$n"
done
"$cli" scale --quality 20 "$src"/a.png "$src"/b.jpg "$src"/c.tif >/dev/null
for n in "${names[@]}"; do
  mv "$src/$n" "$work/old/$n"
done
# How long a whole run takes: the kills fall anywhere in it.
start=$(date +%s%N)
"$cli" scale "$src"/a.png "$src"/b.jpg "$src"/c.tif >/dev/null
whole_ms=$(( ($(date +%s%N) - start) / 1000000 ))
rm -f "$src"/*" 450x337.jpg"

old_kept=0 new_whole=0 absent=0 bad=0 finished=0
for run in $(seq 1 "$runs"); do
  dir="$work/run"
  rm -rf "$dir" && cp -al "$src" "$dir"
  with_old=$((run % 2))
  if [ "$with_old" -eq 1 ]; then
    for n in "${names[@]}"; do cp "$work/old/$n" "$dir/$n"; done
  fi
  "$cli" scale --jobs 2 "$dir"/a.png "$dir"/b.jpg "$dir"/c.tif >/dev/null 2>&1 &
  pid=$!
  sleep "$(awk -v ms="$whole_ms" -v r="$RANDOM" 'BEGIN { printf "%.3f", ms * 1.1 * r / 32768 / 1000 }')"
  if kill -9 "$pid" 2>/dev/null; then :; else finished=$((finished + 1)); fi
  wait "$pid" 2>/dev/null || true
  for f in "$dir"/* "$dir"/.[!.]*; do
    [ -e "$f" ] || continue
    base=$(basename "$f")
    case "$base" in
      a.png|b.jpg|c.tif) ;;
      *" 450x337.jpg")
        if cmp -s "$f" "$work/new/$base"; then
          new_whole=$((new_whole + 1))
        elif [ "$with_old" -eq 1 ] && cmp -s "$f" "$work/old/$base"; then
          old_kept=$((old_kept + 1))
        else
          echo "run $run: $base is neither the old copy nor the whole new one" >&2
          bad=$((bad + 1))
        fi
        ;;
      *)
        echo "run $run: left behind: $base" >&2
        bad=$((bad + 1))
        ;;
    esac
  done
  for n in "${names[@]}"; do
    [ -e "$dir/$n" ] || { [ "$with_old" -eq 1 ] && { echo "run $run: the old $n is gone" >&2; bad=$((bad + 1)); } || absent=$((absent + 1)); }
  done
done
echo "runs: $runs (a whole run: ${whole_ms} ms; $finished ended before the kill)"
echo "copies: $new_whole new and whole, $old_kept old and intact, $absent not yet written, $bad wrong or left behind"
[ "$bad" -eq 0 ]

#!/usr/bin/env bash
# Very large PNGs scaled to 450 wide, beside vipsthumbnail: the rows stream
# from the reader into the resampler, so peak memory stays flat and time
# follows the pixel count. Two sizes show the proportion. The inputs are made
# here (not committed); vipsthumbnail is installed for benchmarking only.
#
# Usage: scripts/bench-huge.sh BUILD_DIR [SIDE...]   (default sides 10000 20000)
set -euo pipefail

build=${1:?usage: scripts/bench-huge.sh BUILD_DIR [SIDE...]}
build=$(cd "$build" && pwd)
shift
sides=("$@")
[ ${#sides[@]} -gt 0 ] || sides=(10000 20000)
cli="$build/velmora-cli"
maker="$build/bench/velmora_make_png"
vips=/usr/bin/vipsthumbnail
data="$build/bench-huge"

for tool in "$cli" "$maker"; do
  if [ ! -x "$tool" ]; then
    echo "bench-huge: $tool is missing; build the release preset first" >&2
    exit 1
  fi
done
if [ ! -x "$vips" ] || [ ! -x /usr/bin/time ]; then
  echo "bench-huge: installing libvips-tools (for benchmarking only)"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libvips-tools time
fi
mkdir -p "$data/out"

# run TOOL INPUT -> "wall cpu peak_kb"
run() {
  local report="$data/time.txt"
  case $1 in
    velmora) /usr/bin/time -f "%e %U %S %M" -o "$report" "$cli" scale --width 450 --quality 90 "$2" >/dev/null ;;
    vips) /usr/bin/time -f "%e %U %S %M" -o "$report" "$vips" "$2" -s 450x -o "$data/out/vips.jpg[Q=90]" ;;
  esac
  awk '{ printf "%s %.2f %d\n", $1, $2 + $3, $4 / 1024 }' "$report"
}

echo "load before: $(uptime)"
printf '%-12s %12s | %-22s | %-22s\n' input bytes "velmora wall/cpu/MiB" "vips wall/cpu/MiB"
for side in "${sides[@]}"; do
  input="$data/huge-$side.png"
  [ -f "$input" ] || "$maker" "$input" "$side" "$side"
  v=$(run velmora "$input")
  rm -f "$data"/*" 450x"*.jpg
  s=$(run vips "$input")
  printf '%-12s %12d | %-22s | %-22s\n' "${side}x$side" "$(stat -c %s "$input")" "$v" "$s"
done
echo "load after:  $(uptime)"

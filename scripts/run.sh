#!/usr/bin/env bash
# Starts the window when a display is available; otherwise shows the
# command-line tool at work on the sample picture shipped with the sources.
set -euo pipefail
build=${1:-build/release}
here=$(cd "$(dirname "$0")/.." && pwd)

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/app/window/velmora" ]; then
  exec "$build/app/window/velmora"
fi

echo "No display found: running velmora-cli on the sample picture instead."
mkdir -p "$build/sample"
cp "$here/assets/sample.bmp" "$build/sample/sample.bmp"
"$build/velmora-cli" scale --width 450 "$build/sample/sample.bmp"
echo "The scaled copy is in $build/sample/:"
ls -l "$build/sample"

#!/usr/bin/env bash
# The window under a Wayland compositor: a headless Weston of its own (own
# runtime folder and socket), Qt's wayland platform. The window must appear
# (a mapped toplevel titled "Velmora"), render (seen in the compositor's own
# screenshot) and scale the file named on its command line.
# Skipped (77) when Weston or Qt's wayland platform plugin is not installed.
# Usage: wayland.sh VELMORA VELMORA-CLI PICTURE
set -euo pipefail
velmora=$1
cli=$2
picture=$3
started=$EPOCHREALTIME

for tool in weston weston-screenshooter python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
if ! compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null; then
  echo "skipped: Qt's wayland platform plugin (qt6-wayland) is not installed"
  exit 77
fi

work=$(mktemp -d)
weston_pid=
velmora_pid=
cleanup() {
  for pid in $velmora_pid $weston_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  for log in "$work"/weston.log "$work"/velmora.log; do
    echo "--- ${log##*/} (last lines)"
    tail -n 15 "$log" || true
  done
  exit 1
}
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local tries=$(($1 * 20))
  shift
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}

export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
socket=velmora-test-$$
# The desktop shell on a plain background without a panel: whatever is not
# that colour is the window.
printf '[core]\nidle-time=0\n[shell]\nbackground-color=0xff204060\npanel-position=none\nstartup-animation=none\nanimation=none\nfocus-animation=none\n' >"$work/weston.ini"
weston --backend=headless-backend.so --use-pixman --config="$work/weston.ini" --debug \
  --socket="$socket" --width=800 --height=600 >"$work/weston.log" 2>&1 &
weston_pid=$!
wait_for 10 test -S "$XDG_RUNTIME_DIR/$socket" || fail "weston did not open its socket"

mkdir "$work/pictures"
cp "$picture" "$work/pictures/sample.bmp"
WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client \
  "$velmora" "$work/pictures/sample.bmp" >"$work/velmora.log" 2>&1 &
velmora_pid=$!

copy_written() { compgen -G "$work/pictures/sample *x*.jpg" >/dev/null; }
wait_for 30 copy_written || fail "no scaled copy of the command-line file"
copy=$(compgen -G "$work/pictures/sample *x*.jpg")
[ "$(head -c 2 "$copy" | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "the copy is not a JPEG file"
echo "scaled: ${copy##*/}"

grep -q 'xdg_toplevel@[0-9]*\.set_title("Velmora")' "$work/velmora.log" || fail "no toplevel titled Velmora"
grep -q 'xdg_surface@[0-9]*\.ack_configure' "$work/velmora.log" || fail "the surface was never configured"
grep -q 'wl_surface@[0-9]*\.attach(wl_buffer' "$work/velmora.log" || fail "no buffer was attached"
echo "appeared: a configured toplevel titled Velmora with a buffer"

(cd "$work" && WAYLAND_DISPLAY=$socket weston-screenshooter) || fail "weston-screenshooter failed"
shot=$(compgen -G "$work/wayland-screenshot-*.png") || fail "no screenshot"
"$cli" decode "$shot" "$work/shot.ppm" >/dev/null || fail "the screenshot does not decode"
# The window's share of the screen: pixels other than the background, with
# enough colours among them for drawn text.
python3 - "$work/shot.ppm" <<'PY' || fail "the screenshot does not show the window"
import re, sys
data = open(sys.argv[1], 'rb').read()
header = re.match(rb'P6\s+(\d+)\s+(\d+)\s+255\s', data)
width, height = int(header[1]), int(header[2])
pixels = data[header.end():]
background = bytes([0x20, 0x40, 0x60])
if pixels[0:3] != background:
    sys.exit(f"the desktop's background is not drawn: {pixels[0:3].hex()}")
window = [pixels[i:i + 3] for i in range(0, width * height * 3, 3) if pixels[i:i + 3] != background]
colours = len(set(window))
print(f"rendered: {len(window)} of {width}x{height} pixels drawn by the window, {colours} colours")
sys.exit(0 if 442 * 273 <= len(window) < width * height and colours >= 8 else 1)
PY

python3 -c 'import sys; print(f"wayland window test: {float(sys.argv[2]) - float(sys.argv[1]):.1f} s")' "$started" "$EPOCHREALTIME"

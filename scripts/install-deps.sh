#!/usr/bin/env bash
# Installs the Debian packages Velmora needs to build, test and run.
# Idempotent: asks dpkg first and runs apt-get only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libjpeg62-turbo-dev zlib1g-dev
  libheif-dev libwebp-dev libjxl-dev liblcms2-dev
  libpng-dev libexiv2-dev  # the copy's other formats and its metadata
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  qt6-wayland    # the window's native platform under Wayland desktops
  librsvg2-bin   # rsvg-convert: the icon's PNG sizes, rendered from its SVG at build time
  xvfb xauth
  weston         # a headless compositor for the window's Wayland test
  time
  libtiff-tools  # tiff2rgba: a reference decode for the TIFF suite tests only
  imagemagick    # convert: a reference resize for the thin-picture tests only
  webp libavif-bin libheif-examples libjxl-tools  # encoders and reference decoders for the modern-format tests
  liblcms2-utils  # transicc: a reference colour conversion for the --srgb tests
  pngcheck jpeginfo libimage-exiftool-perl  # the output tests decode and inspect copies with these
  slurm-wlm munge python3  # the Slurm array job test (tests/cluster/slurm.sh), scripts/report-summary
  parallel openssh-server  # the GNU parallel over ssh test (tests/cluster/parallel-ssh.sh)
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

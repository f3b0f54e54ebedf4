#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test Quorvant, only
# those that are missing. Safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libbenchmark-dev
  fonts-ipafont-gothic
  sox python3
  ffmpeg sndfile-programs espeak-ng libsox-fmt-all
  xvfb xauth openbox xdotool x11-utils imagemagick python3-xlib
  e2fsprogs dosfstools btrfs-progs dmsetup util-linux mount passwd python3-fusepy
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test Quorvant, only
# those that are missing. Safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libqt6svg6
  libgtest-dev libbenchmark-dev
  fonts-ipafont-gothic
  sox python3
  ffmpeg sndfile-programs espeak-ng libsox-fmt-all
  xvfb xauth openbox xdotool x11-utils imagemagick python3-xlib
  e2fsprogs dosfstools btrfs-progs dmsetup util-linux mount passwd python3-fusepy
  dpkg-dev fakeroot desktop-file-utils appstream man-db bash-completion librsvg2-bin
  clang-format clang-tidy
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them as root, then run this again:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

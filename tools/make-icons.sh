#!/usr/bin/env bash
# Renders the application icon app/quorvant.svg into the PNG sizes that
# desktops look up in the hicolor theme: app/icons/NxN/quorvant.png.
# Run it again after changing the SVG, and commit the PNGs.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || tools/install-deps.sh librsvg2-bin
for size in 16 32 48 64 128 256; do
  mkdir -p "app/icons/${size}x${size}"
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "app/icons/${size}x${size}/quorvant.png" app/quorvant.svg
  echo "Wrote app/icons/${size}x${size}/quorvant.png"
done

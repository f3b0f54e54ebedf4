#!/usr/bin/env bash
# Builds the desktop application (only it: not the tests or benchmarks) and
# starts it. Arguments go to the window, e.g. a file to open.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target quorvant
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Quorvant is a desktop application and needs a display (DISPLAY or WAYLAND_DISPLAY is not set)." >&2
  echo "Without one, use the command-line converter: $build/cli/quorvant-convert --help (cmake --build $build --target quorvant-convert)" >&2
  exit 1
fi
exec "$build/app/quorvant" "$@"

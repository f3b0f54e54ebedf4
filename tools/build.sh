#!/usr/bin/env bash
# Configures and builds Quorvant into build/ (or the folder given as BUILD_DIR),
# everything: the programs, the tests and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build="${BUILD_DIR:-build}"
# The preset turns the benchmarks on (by default they are on only when Google
# Benchmark is found; the set-up installs it): they are built here so that
# they keep compiling.
cmake --preset default -B "$build" "$@"
cmake --build "$build"

#!/usr/bin/env bash
# Configures and builds Quorvant into build/ (or the folder given as BUILD_DIR),
# everything: the programs, the tests and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build="${BUILD_DIR:-build}"
# Benchmarks are on by default only when Google Benchmark is found; the
# set-up installs it, and they are built here so that they keep compiling.
cmake -S . -B "$build" -G Ninja -DQUORVANT_BUILD_BENCHMARKS=ON "$@"
cmake --build "$build"

#!/usr/bin/env bash
# Builds the library and quorvant-convert with ThreadSanitizer into
# build-tsan/ (or the folder given as TSAN_BUILD_DIR; no windows, no
# benchmarks) and runs the tests that start threads: the piece writer (a
# second thread writes while the next piece converts: every streamed
# conversion, so the stream, batch and fuzz-regression unit tests and the
# command-line tests) and the two-core blocks of 16 MiB and more
# (io/both_cores.h: the fused kernel and the loader). Any ThreadSanitizer
# report fails the run.
#
# usage: tools/test-tsan.sh [extra cmake options]
#   CTEST_ARGS=...   more ctest options, e.g. "--repeat until-fail:5" for rare races
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build="${TSAN_BUILD_DIR:-build-tsan}"
cmake --preset tsan -B "$build" "$@" >/dev/null
cmake --build "$build" --target core_tests quorvant-convert

# Unit tests by name (gtest_discover_tests gives them one label for all).
threaded='^(StreamConversion|FusedConversion|LoaderSamples|BatchRun|FuzzRegressions)\.|^cli_'
# Other programs' files add formats, not thread paths, and a minute here.
unthreaded='^cli_real_files$'
# halt_on_error: the first report ends the process with exitcode, which
# fails its test, also where a CLI test only looks at the exit status.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:history_size=4"
export PYTHONDONTWRITEBYTECODE=1
run=()
# ThreadSanitizer's shadow memory needs the address layout of 28 random
# bits at most; kernels that randomize more make it fail at start.
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
  run=(setarch "$(uname -m)" -R)
fi
read -r -a ctest_args <<<"${CTEST_ARGS:-}"
"${run[@]}" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -R "$threaded" -E "$unthreaded" \
  -LE 'large|desktop|system' "${ctest_args[@]}"

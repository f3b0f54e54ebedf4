#!/usr/bin/env bash
# Checks the C++ sources: every tracked C++ file against .clang-format, then
# clang-tidy (.clang-tidy: bugprone-*, performance-*) over the production
# code (wave io convert jobs cli ui platform app; not tests, benchmarks or
# fuzz targets), with the compile commands of build-lint/ (or the folder
# given as LINT_BUILD_DIR). Fails on any formatting difference or finding.
#
# usage: tools/lint.sh
#   LINT_SKIP_TIDY=1   only the formatting (a few seconds)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tools/install-deps.sh

# --- formatting ----------------------------------------------------------------
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.cc')
clang-format --dry-run -Werror "${sources[@]}" ||
  { echo "lint: FAILED: formatting differs (fix: clang-format -i FILE...)" >&2; exit 1; }
echo "lint: formatting of ${#sources[@]} files matches .clang-format"
[ "${LINT_SKIP_TIDY:-0}" = 1 ] && exit 0

# --- clang-tidy ----------------------------------------------------------------
build="${LINT_BUILD_DIR:-build-lint}"
cmake --preset lint -B "$build" >/dev/null
# What the window sources include from the build: uic's ui_*.h and moc's output.
cmake --build "$build" --target quorvant_platform_autogen quorvant_ui_autogen >/dev/null
log="$build/clang-tidy.log"
status=0
run-clang-tidy -j "$(nproc)" -quiet -p "$build" "^$root/(wave|io|convert|jobs|cli|ui|platform|app)/" >"$log" 2>&1 ||
  status=$?
# clang-tidy fails on a finding (WarningsAsErrors); the log is read as well in
# case one did not count as an error.
if [ "$status" -ne 0 ] || grep -qE '(warning|error): ' "$log"; then
  grep -E -A 3 '(warning|error): ' "$log" >&2 || tail -n 40 "$log" >&2
  echo "lint: FAILED: clang-tidy (status $status; whole log: $log)" >&2
  exit 1
fi
echo "lint: clang-tidy found nothing in $(grep -c '^clang-tidy' "$log") files"

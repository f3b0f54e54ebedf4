#!/usr/bin/env bash
# How much of a whole run the durability syncs take: the same quorvant-convert
# run with and without fsync/fdatasync (skipped by a preloaded library, for
# this measurement only; outputs are then not safe against a power cut).
# Uses the small files and the 1 GiB 16-bit input that bench/compare.sh made.
#   bench/sync_share.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh hyperfine
BUILD_DIR="${BUILD_DIR:-build-release}"
BENCH_DIR="${BENCH_DIR:-/tmp/quorvant-bench}"
runs="${1:-5}"
convert="$(realpath "$BUILD_DIR/cli/quorvant-convert")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O2 -o "$work/no_sync.so" bench/no_sync_preload.c
small="$BENCH_DIR/small-2000"
[ -d "$small" ] || { echo "sync_share: run bench/compare.sh first (no $small)" >&2; exit 1; }
mkdir -p "$work/out"
cd "$small"
hyperfine --runs "$runs" --prepare "rm -rf '$work/out'; mkdir '$work/out'; sync" \
  -n "2000 small files, 16->24, --out-dir" "$convert --bits 24 --out-dir '$work/out' s*.wav" \
  -n "the same without syncs" "LD_PRELOAD='$work/no_sync.so' $convert --bits 24 --out-dir '$work/out' s*.wav" \
  -n "sox per file, xargs -P2" "ls s*.wav | xargs -P2 -I{} sox -D {} -b 24 '$work/out/{}'" \
  -n "the same, then sync" "ls s*.wav | xargs -P2 -I{} sox -D {} -b 24 '$work/out/{}' && sync"

#!/usr/bin/env bash
# Builds the session fuzzer and runs it from the committed seed corpus for a
# bounded time; any crash, sanitizer report, trap or timeout fails the run.
# Usage: fuzz/run.sh [seconds] [build_dir]   (defaults: 60, build-asan)
# New inputs go to a scratch corpus in the build directory, never into
# fuzz/corpus; a failing input is written there as crash-*, leak-* or
# timeout-* and can be replayed with: build-asan/fuzz/session_fuzzer FILE
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${2:-$root/build-asan}

# The sanitizer build, with clang: its objects are the tests' too.
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DOSTREVO_SANITIZE=ON -DOSTREVO_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc 2>/dev/null || echo 2)" --target session_fuzzer >/dev/null
work="$out/fuzz/corpus"
mkdir -p "$work"

"$out/fuzz/session_fuzzer" \
  -max_total_time="$seconds" \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -max_len=4096 \
  -print_final_stats=1 \
  -artifact_prefix="$out/fuzz/" \
  "$work" "$root/fuzz/corpus"

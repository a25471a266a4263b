#!/usr/bin/env bash
# Builds the session fuzzer and runs it from the committed seed corpus for a
# bounded time; any crash, sanitizer report, trap or timeout fails the run.
# Usage: fuzz/run.sh [seconds] [build_dir]   (defaults: 60, build-fuzz)
# New inputs go to a scratch corpus in the build directory, never into
# fuzz/corpus; a failing input is written there as crash-*, leak-* or
# timeout-* and can be replayed with: build-fuzz/session_fuzzer FILE
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${2:-$root/build-fuzz}

bash "$root/fuzz/build.sh" "$out" >/dev/null
work="$out/corpus"
mkdir -p "$work"

"$out/session_fuzzer" \
  -max_total_time="$seconds" \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -max_len=4096 \
  -print_final_stats=1 \
  -artifact_prefix="$out/" \
  "$work" "$root/fuzz/corpus"

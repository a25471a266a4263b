#!/usr/bin/env bash
# Builds the session fuzzer and runs it from the committed seed corpus for a
# bounded time; any crash, sanitizer report, trap or timeout fails the run.
# Usage: fuzz/run.sh [seconds] [build_dir]   (defaults: 60, build-asan)
# New inputs go to a scratch corpus in the build directory, never into
# fuzz/corpus; a failing input is written there as crash-*, leak-* or
# timeout-* and can be replayed with: build-asan/fuzz/session_fuzzer FILE.
# The transport fuzzer runs after it for a quarter of the time, from
# fuzz/transport_corpus; its findings are transport-crash-* and so on.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${2:-$root/build-asan}

# The sanitizer build, with clang: its objects are the tests' too.
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DOSTREVO_SANITIZE=ON -DOSTREVO_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc 2>/dev/null || echo 2)" --target session_fuzzer transport_fuzzer \
  >/dev/null

# fuzz PROGRAM SECONDS SEEDS WORK PREFIX: one fuzzer from its committed
# seeds, new inputs into WORK, a failing one as PREFIX crash-* and so on.
fuzz() {
  mkdir -p "$4"
  "$out/fuzz/$1" \
    -max_total_time="$2" \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -max_len=4096 \
    -print_final_stats=1 \
    -artifact_prefix="$5" \
    "$4" "$3"
}

fuzz session_fuzzer "$seconds" "$root/fuzz/corpus" "$out/fuzz/corpus" "$out/fuzz/"
# The transport port's parser is small: a quarter of the time covers it.
fuzz transport_fuzzer "$(( (seconds + 3) / 4 ))" "$root/fuzz/transport_corpus" \
  "$out/fuzz/transport_corpus" "$out/fuzz/transport-"

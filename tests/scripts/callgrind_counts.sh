#!/usr/bin/env bash
# The instruction counts of `make bench-callgrind` on a few frames: every
# setting, and the peers, must run to the end under valgrind, and each
# figure must come out a positive number. Valgrind stops at an instruction
# (or an encoding of one) that it does not know, and the vector build is
# where the compiler may emit one.
# Usage: callgrind_counts.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

source_dir=${2:?source directory}
build_dir=${3:?build directory}

if [ ! -x "$build_dir/bench/ostrevo_frames" ]; then
  echo "skipped: the timing programs are not built here"
  exit 0
fi
lib=$(ls "$1"/*.so)
if ldd "$lib" | grep -Eq 'lib(a|ub|t)san'; then
  echo "skipped: $lib is built with a sanitizer"
  exit 0
fi

for block in 64 1000; do
  out=$(bash "$source_dir/bench/callgrind.sh" "$build_dir" 2400 "$block")
  for label in "(a) defaults" "(b) heaviest" "(c) ping-pong" "(d) bypassed" "(e) priming" "(f) Q out of range" \
    "mda Delay" "mda DubDelay"; do
    value=$(grep -F "  $label " <<<"$out" | awk '{print $NF}' | head -1)
    if ! awk -v v="$value" 'BEGIN { exit !(v + 0 > 0) }'; then
      echo "FAIL: no count for $label in blocks of $block"
      echo "$out"
      exit 1
    fi
  done
done
echo "ok"

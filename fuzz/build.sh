#!/usr/bin/env bash
# Builds the session fuzzer: the processing sources and the fuzz target,
# with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: fuzz/build.sh [build_dir]   (default: build-fuzz)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
target="$out/session_fuzzer"

# Up to date: nothing it is built from is newer.
if [ -x "$target" ] && [ -z "$(find "$root/dsp" "$root/engine" "$root/plugin" "$root/fuzz" \
    -type f \( -name '*.cpp' -o -name '*.hpp' -o -name build.sh \) -newer "$target" | head -n 1)" ]; then
  echo "$target"
  exit 0
fi

sources=(
  "$root/dsp/biquad.cpp"
  "$root/engine/block_update.cpp"
  "$root/engine/signal_flow.cpp"
  "$root/engine/signal_flow_baseline.cpp"
  "$root/engine/signal_flow_v3.cpp"
  "$root/engine/run.cpp"
  "$root/plugin/lifecycle.cpp"
  "$root/plugin/descriptor.cpp"
  "$root/fuzz/session_fuzzer.cpp"
)

# shellcheck disable=SC2046
clang++ -std=c++20 -O1 -g \
  -fsanitize=fuzzer,address,undefined,float-cast-overflow -fno-sanitize-recover=all \
  -fno-omit-frame-pointer -ffp-contract=off -fno-fast-math -Wno-duplicate-decl-specifier \
  -I"$root" $(pkg-config --cflags lv2) \
  "${sources[@]}" -o "$target"
echo "$target"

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
  "$root/dsp/modulated_reads_v3.cpp"
  "$root/dsp/oscillator_v3.cpp"
  "$root/engine/block_update.cpp"
  "$root/engine/signal_flow.cpp"
  "$root/engine/signal_flow_baseline.cpp"
  "$root/engine/signal_flow_v3.cpp"
  "$root/engine/run.cpp"
  "$root/plugin/lifecycle.cpp"
  "$root/plugin/descriptor.cpp"
  "$root/fuzz/session_fuzzer.cpp"
)

flags=(-std=c++20 -O1 -g
  -fsanitize=fuzzer,address,undefined,float-cast-overflow -fno-sanitize-recover=all
  -fno-omit-frame-pointer -ffp-contract=off -fno-fast-math -Wno-duplicate-decl-specifier
  -I"$root")
# shellcheck disable=SC2207
flags+=($(pkg-config --cflags lv2))

# One object per source, compiled side by side: the loop's two instruction
# sets are the slow ones.
objects=()
pids=()
mkdir -p "$out/obj"
for src in "${sources[@]}"; do
  obj="$out/obj/$(basename "${src%.cpp}").o"
  objects+=("$obj")
  clang++ "${flags[@]}" -c "$src" -o "$obj" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid"
done
clang++ "${flags[@]}" "${objects[@]}" -o "$target"
echo "$target"

#!/usr/bin/env bash
# A whole host session through lilv under valgrind's memcheck: lv2apply
# loads the bundle, instantiates, connects, activates, runs every block of a
# short file with every filter, the modulation and ping-pong on, and cleans
# up. No invalid access, no use of an undefined value and no leak may show.
# Usage: valgrind_session.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

bundle_dir=${1:?bundle directory}
build_dir=${3:?build directory}
uri=https://ostrevo.org/lv2/ostrevo

for tool in valgrind lv2apply sox; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

lib=$(ls "$bundle_dir"/*.so)
# A sanitizer build's library cannot be loaded by an uninstrumented host,
# and valgrind cannot run sanitized code either; the plain build checks it.
if ldd "$lib" | grep -Eq 'lib(a|ub|t)san'; then
  echo "skipped: $lib is built with a sanitizer"
  exit 0
fi

LV2_PATH=$(cd "$(dirname "$bundle_dir")" && pwd)
export LV2_PATH

work=$(mktemp -d "$build_dir/valgrind_session.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Two seconds of noise, stereo, 48 kHz, as 32-bit floats.
sox -n -r 48000 -c 2 -e floating-point -b 32 "$work/in.wav" synth 2 whitenoise vol 0.3

# Every error and every leak counts, the host's included: lilv and
# lv2apply free all they allocate, so no suppression is needed.
status=0
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
  --log-file="$work/memcheck.log" --keep-debuginfo=yes \
  lv2apply -i "$work/in.wav" -o "$work/out.wav" \
  -c tempo 200 -c division_l 7 -c division_r 5 -c feedback 70 -c crossfeed 30 \
  -c ping_pong 1 -c mod_enable 1 -c mod_invert 1 -c mod_depth_ms 5 -c mod_rate 3 \
  -c in_lp_enable 1 -c in_hp_enable 1 -c loop_lp_enable 1 -c loop_hp_enable 1 \
  -c wet_level 6 "$uri" || status=$?

if [ $status -ne 0 ]; then
  echo "FAIL: memcheck (exit status $status)"
  cat "$work/memcheck.log"
  exit 1
fi
if ! grep -q 'ERROR SUMMARY: 0 errors' "$work/memcheck.log"; then
  echo "FAIL: memcheck reports errors"
  cat "$work/memcheck.log"
  exit 1
fi
frames=$(sox --i -s "$work/out.wav")
if [ "$frames" != "96000" ]; then
  echo "FAIL: lv2apply wrote $frames frames, not 96000"
  exit 1
fi
echo "ok: $(grep -E 'ERROR SUMMARY|definitely lost|in use at exit' "$work/memcheck.log" | sed 's/^==[0-9]*== //' | tr '\n' ';')"

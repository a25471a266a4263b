#!/usr/bin/env bash
# Renders a click through the plug-in with lv2apply, a host from lilv-utils,
# and checks that its echoes sound where the tempo puts them and nowhere
# else. Usage: lv2apply_render.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

bundle_dir=${1:?bundle directory}
build_dir=${3:?build directory}
uri=https://ostrevo.org/lv2/ostrevo

for tool in lv2apply sox awk; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

# lv2apply finds the bundle the way any host does: through LV2_PATH.
LV2_PATH=$(cd "$(dirname "$bundle_dir")" && pwd)
export LV2_PATH

work=$(mktemp -d "$build_dir/lv2apply_render.XXXXXX")
trap 'rm -rf "$work"' EXIT

rate=48000
click_at=48000   # 1 s in: the lines have primed and the echo has faded in
click_level=0.5
# A click of 24 samples (half a period of a 1 kHz square), both sides.
sox -n -r $rate -c 2 -e floating-point -b 32 "$work/in.wav" \
  synth 24s square 1000 vol $click_level pad 1 1.3

# 120 bpm: a quarter note (0.5 s) on the left, a dotted eighth (0.375 s) on
# the right; every echo fed back at half its level, heard at full level.
lv2apply -i "$work/in.wav" -o "$work/out.wav" \
  -c tempo_source 0 -c tempo 120 -c division_l 3 -c division_r 8 \
  -c feedback 50 -c crossfeed 0 -c ping_pong 0 \
  -c dry_level 0 -c wet_level 0 "$uri"

in_frames=$(sox --i -s "$work/in.wav")
out_frames=$(sox --i -s "$work/out.wav" 2>/dev/null)
if [ "$in_frames" != "$out_frames" ]; then
  echo "lv2apply wrote $out_frames frames for $in_frames" >&2
  exit 1
fi

# The text dump has one line per frame: time, left, right.
sox -V1 "$work/out.wav" -t dat - | awk -v rate=$rate -v click=$click_at -v level=$click_level '
  function abs(v) { return v < 0 ? -v : v }
  function check(ok, what) {
    if (ok) { printf "ok: %s\n", what } else { printf "FAILED: %s\n", what; failed = 1 }
  }
  # Where a side first reaches a level after `from`, and the largest
  # magnitude in a stretch.
  function onset(side, from, to, threshold,   t) {
    for (t = from; t < to; t++) if (abs(x[side, t]) >= threshold) return t
    return -1
  }
  function peak(side, from, to,   t, p) {
    p = 0
    for (t = from; t < to; t++) if (abs(x[side, t]) > p) p = abs(x[side, t])
    return p
  }
  /^;/ { next }
  { x["l", n] = $2; x["r", n] = $3; n++ }
  END {
    printf "%d frames\n", n
    check(peak("l", 0, click) == 0 && peak("r", 0, click) == 0, "silence before the click")
    check(abs(x["l", click] - level) < 1e-4, "the dry click at 1 s, left")
    check(abs(x["r", click] - level) < 1e-4, "the dry click at 1 s, right")
    # Echo k of a side lies k lengths after the click: 24000 samples on the
    # left, 18000 on the right (their lengths settle a fraction of a sample
    # short, so the first echo sample carries two thirds of the level).
    split("l r", sides, " ")
    len["l"] = 24000; len["r"] = 18000
    for (s = 1; s <= 2; s++) {
      side = sides[s]
      prev = click + 24
      for (k = 1; k <= 2; k++) {
        want = click + k * len[side]
        check(peak(side, prev + 8, want - 8) < 1e-6,
              sprintf("%s: nothing between echo %d and the one before", side, k))
        expected = level * 0.5 ^ (k - 1)
        at = onset(side, want - 8, want + 40, expected / 2)
        p = peak(side, want - 8, want + 40)
        printf "%s echo %d: starts at sample %d (%.4f s after the click), peak %.5f\n",
               side, k, at, (at - click) / rate, p
        check(at >= want - 3 && at <= want + 1,
              sprintf("%s echo %d at %d, within a few samples of %d", side, k, at, want))
        check(abs(p - expected) < 0.02 * expected,
              sprintf("%s echo %d peak %.5f near %.5f", side, k, p, expected))
        prev = want + 24 + k
      }
    }
    exit failed
  }'

#!/usr/bin/env bash
# Instructions per frame of each setting, and of the peer plug-ins, counted
# by valgrind's callgrind: a figure that holds still where timings do not.
#
#   bench/callgrind.sh [BUILD_DIR [FRAMES [BLOCK]]]
#
# Builds nothing: it runs BUILD_DIR/bench/ostrevo_frames (`make
# bench-callgrind` builds it first). Each setting runs twice, with FRAMES
# frames (default 96000, two seconds) and with none, both after the same
# warm-up; the difference of the two instruction totals, divided by FRAMES,
# is the cost of one frame, loading and warm-up excluded.
#
# The same pair of runs in blocks of a second size (64, or 256 when BLOCK
# is 64) parts that cost into what each block costs once and what each
# frame costs: with x the cost of one frame in blocks of s frames,
# x = frame + block / s for both sizes. The per-block figure includes the
# host's own work for a block (connecting the audio ports, the call).
#
# Valgrind ignores flush-to-zero and denormals-are-zero: its CPU computes
# with denormals whatever the floating-point mode says. The counts are of
# the instructions executed, which a denormal operand does not slow down
# under valgrind, but a value that would flush to exactly 0 on the hardware
# may stay a tiny non-zero number here, so a branch taken on an exact zero
# can go the other way.
set -euo pipefail

build_dir=${1:-build}
frames=${2:-96000}
block=${3:-256}
other_block=64
if [ "$block" -eq 64 ]; then
  other_block=256
fi
driver=$build_dir/bench/ostrevo_frames

if [ ! -x "$driver" ]; then
  echo "callgrind.sh: $driver not found; build it first (make bench-callgrind does)" >&2
  exit 1
fi
if ! command -v valgrind >/dev/null 2>&1; then
  echo "callgrind.sh: valgrind is not installed (Debian package valgrind)" >&2
  exit 1
fi
if ! [[ $frames =~ ^[0-9]+$ ]] || [ "$frames" -eq 0 ]; then
  echo "callgrind.sh: FRAMES must be a positive whole number" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# plug-in, setting, label
cases=(
  "ostrevo defaults (a)_defaults"
  "ostrevo heaviest (b)_heaviest"
  "ostrevo ping-pong (c)_ping-pong"
  "ostrevo bypassed (d)_bypassed"
  "ostrevo priming (e)_priming"
  "ostrevo q-out-of-range (f)_Q_out_of_range"
  "ostrevo meters-off (h)_meters_off"
  "mda_Delay defaults mda_Delay"
  "mda_DubDelay defaults mda_DubDelay"
)

# Both runs of every case at once: the counts do not depend on the load.
start_run() {
  local plugin=$1 setting=$2 n=$3 size=$4 tag=$5
  valgrind --tool=callgrind --callgrind-out-file="$work/$tag.out" \
    "$driver" "$plugin" "$setting" "$n" "$size" >"$work/$tag.log" 2>&1 &
}
i=0
for c in "${cases[@]}"; do
  read -r plugin setting _ <<<"$c"
  start_run "$plugin" "$setting" "$frames" "$block" "$i.full"
  start_run "$plugin" "$setting" 0 "$block" "$i.empty"
  start_run "$plugin" "$setting" "$frames" "$other_block" "$i.other.full"
  start_run "$plugin" "$setting" 0 "$other_block" "$i.other.empty"
  i=$((i + 1))
done
failed=0
for job in $(jobs -p); do
  wait "$job" || failed=1
done
if [ "$failed" -ne 0 ]; then
  for log in "$work"/*.log; do
    echo "== $log" >&2
    cat "$log" >&2
  done
  echo "callgrind.sh: a run failed" >&2
  exit 1
fi

total() {
  sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$1"
}

echo "Instructions per frame under valgrind --tool=callgrind, 48000 Hz, blocks of $block,"
echo "$frames frames after each setting's warm-up (a run of 0 frames subtracted)."
echo "Note: valgrind ignores flush-to-zero; values that the hardware would flush to 0"
echo "stay denormal here."
echo
# Instructions per frame of run $1 ($1.full less $1.empty), unrounded.
frame_cost() {
  awk -v f="$(total "$work/$1.full.out")" -v e="$(total "$work/$1.empty.out")" -v n="$frames" \
    'BEGIN { printf "%.6f", (f - e) / n }'
}
declare -A per_frame
declare -A per_frame_other
i=0
for c in "${cases[@]}"; do
  read -r _ _ label <<<"$c"
  per_frame[$label]=$(frame_cost "$i")
  per_frame_other[$label]=$(frame_cost "$i.other")
  printf "  %-22s %10.1f\n" "${label//_/ }" "${per_frame[$label]}"
  i=$((i + 1))
done

echo
echo "Parted into the work done once per block and once per frame, from the"
echo "same runs in blocks of $other_block:"
echo
printf "  %-22s %10s %10s\n" "" "per block" "per frame"
for c in "${cases[@]}"; do
  read -r _ _ label <<<"$c"
  awk -v x="${per_frame[$label]}" -v s="$block" -v y="${per_frame_other[$label]}" -v t="$other_block" \
    -v name="${label//_/ }" 'BEGIN {
      b = (y - x) / (1 / t - 1 / s)
      printf "  %-22s %10.0f %10.1f\n", name, b, x - b / s
    }'
done

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'
}
echo
printf "  %-22s %10s\n" "(a) / mda Delay" "$(ratio "${per_frame[(a)_defaults]}" "${per_frame[mda_Delay]}")"
printf "  %-22s %10s\n" "(a) / mda DubDelay" "$(ratio "${per_frame[(a)_defaults]}" "${per_frame[mda_DubDelay]}")"
printf "  %-22s %10s\n" "(b) / mda Delay" "$(ratio "${per_frame[(b)_heaviest]}" "${per_frame[mda_Delay]}")"
printf "  %-22s %10s\n" "(d) / (a)" "$(ratio "${per_frame[(d)_bypassed]}" "${per_frame[(a)_defaults]}")"
printf "  %-22s %10s\n" "(f) / (b)" "$(ratio "${per_frame[(f)_Q_out_of_range]}" "${per_frame[(b)_heaviest]}")"
printf "  %-22s %10s\n" "(a) / (h), the meters" "$(ratio "${per_frame[(a)_defaults]}" "${per_frame[(h)_meters_off]}")"

#!/usr/bin/env bash
# Renders a short plucked phrase through the built plug-in in lv2apply (a
# host from lilv-utils) with the default settings, a few contrasting ones
# and one factory preset, and draws a spectrogram of each file. Then takes a
# screenshot of the plug-in's own UI, on a private Xvfb (ui.png), and one
# at twice the size, as a host on a HiDPI display opens it (ui-scale2.png).
#
# Usage: demo.sh [build_dir]             (make demo passes the build dir)
# OSTREVO_DEMO_PRESET=<preset URI> picks the preset to render; by default
# the bundle's first preset in URI order; "none" renders no preset.
set -euo pipefail

build_dir=${1:-build}
uri=https://ostrevo.org/lv2/ostrevo
rate=48000

for tool in lv2apply sox awk; do
  if ! command -v "$tool" >/dev/null; then
    echo "demo: $tool is missing; run 'make deps' (or scripts/deps.sh) first" >&2
    exit 1
  fi
done
if [ ! -d "$build_dir/lv2/ostrevo.lv2" ]; then
  echo "demo: no bundle in $build_dir/lv2; build first (make build)" >&2
  exit 1
fi

LV2_PATH=$(cd "$build_dir/lv2" && pwd)
export LV2_PATH
bundle=$LV2_PATH/ostrevo.lv2
out=$(cd "$build_dir" && pwd)/demo
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- The input: a few plucked notes at 120 bpm -------------------------------
# Notes as semitones from A 440 and lengths in seconds. A second of silence
# first, because the plug-in refills its delay lines (up to one second here)
# before any echo sounds; eight seconds after, for the tails.
notes="-12:0.5 -5:0.5 -9:0.25 -7:0.25 -5:1.0 rest:0.5 -2:0.25 -5:0.25 -9:0.25 -12:1.25"
parts=()
i=0
for note in $notes; do
  pitch=${note%%:*}
  length=${note##*:}
  part="$work/note$(printf '%02d' $i).wav"
  if [ "$pitch" = rest ]; then
    sox -n -r $rate -c 1 -e floating-point -b 32 "$part" trim 0 "$length"
  else
    sox -n -r $rate -c 1 -e floating-point -b 32 "$part" \
      synth "$length" pluck "%$pitch" vol 0.45 fade 0 "$length" 0.04
  fi
  parts+=("$part")
  i=$((i + 1))
done
sox "${parts[@]}" "$work/phrase.wav"
# Stereo, the left a little louder than the right, with the lead-in and the
# room for the tails.
input=$out/input.wav
sox "$work/phrase.wav" -c 2 "$input" remix 1v1.0 1v0.8 pad 1 8

# --- Renderings ----------------------------------------------------------------
written=("$input")

render() {  # name, description, lv2apply control options...
  local name=$1 description=$2
  shift 2
  local file=$out/$name.wav
  lv2apply -i "$input" -o "$file" "$@" "$uri"
  written+=("$file")
  descriptions+=("$name: $description")
}
descriptions=("input: the dry phrase")

render 1_default "the bundle's default settings: a quarter note left, a dotted eighth right, 35 % feedback"

render 2_ping_pong "dotted-eighth ping-pong: the echoes bounce from side to side" \
  -c ping_pong 1 -c tempo 120 -c division_l 8 -c division_r 8 \
  -c crossfeed 70 -c dry_level 0 -c wet_level -2

render 3_long_filtered "a long, darkening, modulated echo: half note left, half-note triplet right" \
  -c tempo 120 -c division_l 0 -c division_r 1 -c feedback 60 -c crossfeed 20 \
  -c in_hp_enable 1 -c in_hp_freq 250 \
  -c loop_lp_enable 1 -c loop_lp_freq 2200 -c loop_hp_enable 1 -c loop_hp_freq 300 \
  -c mod_enable 1 -c mod_depth_ms 4 -c mod_rate 0.6 -c mod_invert 1 -c wet_level -3

# --- A factory preset ----------------------------------------------------------
# lv2apply has no preset option, so the preset's port values are read from
# the bundle's data (as N-Triples, through sordi) and passed as controls.
preset_values() {  # prints "uri<TAB>label" lines, or "symbol value" lines for one uri
  local want=${1:-}
  local n=0
  for ttl in "$bundle"/*.ttl; do
    sordi "$ttl" 2>/dev/null | sed "s/_:\\([A-Za-z0-9]*\\)/_:f${n}_\\1/g"
    n=$((n + 1))
  done | awk -v want="$want" '
    function literal(s) { sub(/^"/, "", s); sub(/"(\^\^<[^>]*>|@[a-zA-Z-]+)?$/, "", s); return s }
    {
      subject = $1; predicate = $2
      object = $0
      sub(/^[^ ]+ [^ ]+ /, "", object); sub(/ \.$/, "", object)
      if (predicate == "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>" &&
          object == "<http://lv2plug.in/ns/ext/presets#Preset>" && !(subject in is_preset)) {
        is_preset[subject] = 1; order[++count] = subject
      }
      if (predicate == "<http://www.w3.org/2000/01/rdf-schema#label>") label[subject] = literal(object)
      if (predicate == "<http://lv2plug.in/ns/lv2core#port>") { ports[subject] = ports[subject] " " object }
      if (predicate == "<http://lv2plug.in/ns/lv2core#symbol>") symbol[subject] = literal(object)
      if (predicate == "<http://lv2plug.in/ns/ext/presets#value>") value[subject] = literal(object)
    }
    END {
      for (i = 1; i <= count; i++) {
        p = order[i]; u = p; gsub(/^<|>$/, "", u)
        if (want == "") { printf "%s\t%s\n", u, label[p]; continue }
        if (u != want) continue
        k = split(ports[p], nodes, " ")
        for (j = 1; j <= k; j++)
          if ((nodes[j] in symbol) && (nodes[j] in value)) printf "%s %s\n", symbol[nodes[j]], value[nodes[j]]
        found = 1
      }
      if (want != "" && !found) exit 1
    }'
}

preset=${OSTREVO_DEMO_PRESET:-}
if [ "$preset" != none ]; then
  if ! command -v sordi >/dev/null; then
    echo "demo: sordi is missing, so no preset is rendered" >&2
  else
    listing=$(preset_values | LC_ALL=C sort)
    if [ -z "$preset" ]; then
      preset=$(printf '%s\n' "$listing" | awk -F '\t' 'NF { print $1; exit }')
    fi
    if [ -z "$preset" ]; then
      echo "demo: the bundle has no presets yet; none rendered"
    else
      label=$(printf '%s\n' "$listing" | awk -F '\t' -v u="$preset" '$1 == u { print $2 }')
      if ! values=$(preset_values "$preset") || [ -z "$values" ]; then
        echo "demo: preset $preset not found in $bundle" >&2
        echo "demo: presets there:" >&2
        printf '%s\n' "$listing" | sed 's/^/  /' >&2
        exit 1
      fi
      controls=()
      while read -r symbol value; do
        controls+=(-c "$symbol" "$value")
      done <<<"$values"
      slug=${preset##*[#/]}
      slug=$(printf '%s' "${slug#preset-}" | tr -c 'A-Za-z0-9_-' '_')
      render "4_preset_$slug" "the factory preset \"${label:-$preset}\" ($preset)" "${controls[@]}"
    fi
  fi
fi

# --- Pictures ------------------------------------------------------------------
for file in "${written[@]}"; do
  name=$(basename "$file" .wav)
  sox -V1 "$file" -n spectrogram -x 1200 -y 257 -z 90 -t "ostrevo demo: $name" \
    -c "left above, right below" -o "$out/$name.png"
done

# --- The UI --------------------------------------------------------------------
# The defaults but 30 % feedback (so the echoes fade by 60 dB in 3 s), with
# the input high-pass and the loop low-pass on, as a host would show it.
ui_shot=$build_dir/tests/ui_screenshot
if [ ! -x "$ui_shot" ] || ! command -v Xvfb >/dev/null; then
  echo "demo: no UI screenshot (needs Xvfb and $ui_shot); run 'make deps' and 'make build'" >&2
else
  ui_settings=(12=30 23=1 24=120 26=1 27=4000)
  "$ui_shot" host "$bundle/ostrevo_ui.so" "$out/ui.png" "${ui_settings[@]}"
  "$ui_shot" host --scale 2 "$bundle/ostrevo_ui.so" "$out/ui-scale2.png" "${ui_settings[@]}"
fi

# --- What was written ----------------------------------------------------------
echo "Demo written to $out:"
for d in "${descriptions[@]}"; do
  name=${d%%:*}
  peak=$(sox -V1 "$out/$name.wav" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')
  length=$(sox --i -D "$out/$name.wav" 2>/dev/null)
  printf '  %-28s %5.1f s, peak %6s dBFS  %s\n' "$name.wav" "$length" "$peak" "${d#*: }"
done
echo "  and a spectrogram of each, the same name with .png"
if [ -f "$out/ui.png" ]; then
  echo "  ui.png                       the plug-in's own UI, as a host shows it"
fi
if [ -f "$out/ui-scale2.png" ]; then
  echo "  ui-scale2.png                the same at ui:scaleFactor 2, as on a HiDPI display"
fi
echo
echo "Listen with sox's player or ALSA, for example:"
echo "  play $out/2_ping_pong.wav"
echo "  aplay $out/input.wav"

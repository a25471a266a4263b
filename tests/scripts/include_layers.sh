#!/usr/bin/env bash
# The layers include one way only: plugin/ (the LV2 glue) may include
# engine/, dsp/ and ports/, engine/ only dsp/, and dsp/ nothing of the
# project but itself; the UI, ui/, builds on dsp/ and ports/. The port
# table, ports/, is at the bottom beside dsp/ and includes nothing of the
# project; the echo (engine/, dsp/) never reaches it. An include that runs
# back up fails, with the file, the line and the layer it reaches.
# Usage: include_layers.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

src=${2:?source directory}
cd "$src"

# The project directories each layer may include, besides its own.
declare -A allowed=(
  [ports]=""
  [dsp]=""
  [engine]="dsp"
  [plugin]="engine dsp ports"
  [ui]="dsp ports"
)

status=0
for layer in "${!allowed[@]}"; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"/]+)\/.*/\1/' <<<"$rest")
    [ "$target" = "$layer" ] && continue
    ok=0
    for dir in ${allowed[$layer]}; do
      [ "$target" = "$dir" ] && ok=1
    done
    if [ $ok -eq 0 ]; then
      echo "FAIL: $file:$line includes $target/, which $layer/ must not reach"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$layer" || true)
done

if [ $status -eq 0 ]; then
  echo "PASS: plugin/ -> engine/ -> dsp/, ui/ -> dsp/, plugin/ and ui/ -> ports/"
fi
exit $status

#!/usr/bin/env bash
# The layers include one way only: plugin/ (the LV2 glue) may include
# engine/ and dsp/, engine/ only dsp/, and dsp/ nothing of the project but
# itself; the UI, ui/, builds on dsp/ alone. An include that runs back up
# fails, with the file, the line and the layer it reaches.
# Usage: include_layers.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

src=${2:?source directory}
cd "$src"

# The project directories each layer may include, besides its own.
declare -A allowed=(
  [dsp]=""
  [engine]="dsp"
  [plugin]="engine dsp"
  [ui]="dsp"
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
  echo "PASS: plugin/ -> engine/ -> dsp/, ui/ -> dsp/"
fi
exit $status

#!/usr/bin/env bash
# The control ports are listed in one place: at most one file of plugin/,
# ui/, ports/ and bundle/ names 20 or more of the 28 control-input symbols
# (the port table). The engine's snapshot and block update name their
# fields as they like, and the factory presets set every control by name.
# Usage: port_symbols_one_home.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

src=${2:?source directory}
cd "$src"
symbols=(enable trails tempo_source ping_pong tempo tempo_alt division_l division_r
         feedback crossfeed dry_level wet_level mod_enable mod_invert mod_depth_ms mod_rate
         in_lp_enable in_lp_freq in_lp_q in_hp_enable in_hp_freq in_hp_q
         loop_lp_enable loop_lp_freq loop_lp_q loop_hp_enable loop_hp_freq loop_hp_q)
threshold=20
exempt=(bundle/presets.ttl)

homes=()
while IFS= read -r file; do
  for e in "${exempt[@]}"; do
    [ "$file" = "$e" ] && continue 2
  done
  named=0
  for s in "${symbols[@]}"; do
    # The symbol as a word of its own: PORT_FEEDBACK is not "feedback".
    if grep -qE "(^|[^A-Za-z0-9_])$s([^A-Za-z0-9_]|$)" "$file"; then
      named=$((named + 1))
    fi
  done
  if [ $named -ge $threshold ]; then
    homes+=("$file ($named)")
  fi
done < <(find plugin ui ports bundle -type f 2>/dev/null | sort)

if [ ${#homes[@]} -gt 1 ]; then
  echo "FAIL: ${#homes[@]} files name $threshold or more of the ${#symbols[@]} control symbols:"
  printf '  %s\n' "${homes[@]}"
  exit 1
fi
echo "PASS: the control symbols have one home: ${homes[*]:-none}"

#!/usr/bin/env bash
# The built bundle's data files parse as Turtle and pass lv2_validate with
# no error and no warning.
# Usage: validate_bundle.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

bundle=$(cd "${1:?bundle directory}" && pwd)
status=0

shopt -s nullglob
files=("$bundle"/*.ttl)
if [ ${#files[@]} -lt 2 ]; then
  echo "FAIL: expected the manifest and the plug-in description in $bundle, found ${#files[@]} .ttl file(s)"
  exit 1
fi
if [ ! -f "$bundle/manifest.ttl" ]; then
  echo "FAIL: $bundle has no manifest.ttl"
  exit 1
fi

for f in "${files[@]}"; do
  if ! errors=$(sordi "$f" 2>&1 >/dev/null); then
    echo "FAIL: sordi cannot parse $f"
    echo "$errors"
    status=1
  elif [ -n "$errors" ]; then
    echo "FAIL: sordi complains about $f"
    echo "$errors"
    status=1
  fi
done

# The files are validated together: the manifest alone lacks what the
# description adds.
output=$(lv2_validate "${files[@]}" 2>&1) || {
  echo "FAIL: lv2_validate exited with status $?"
  status=1
}

# Every line must be one of the two expected ones: the summary with 0
# errors, or the validator's note about skipping its own core doap file.
# Anything else (an error, a warning, a file it could not read) fails.
summary_seen=0
while IFS= read -r line; do
  if [[ $line =~ ^Found\ 0\ errors\ among\ [0-9]+\ files ]]; then
    summary_seen=1
  elif [[ $line =~ ^Skipping\ file\ .*/lv2core\.doap\.ttl$ ]]; then
    :
  else
    echo "FAIL: unexpected lv2_validate output: $line"
    status=1
  fi
done <<<"$output"

if [ $summary_seen -ne 1 ]; then
  echo "FAIL: lv2_validate did not report 0 errors"
  status=1
fi
if [ $status -ne 0 ]; then
  echo "--- lv2_validate output ---"
  echo "$output"
else
  echo "ok: ${#files[@]} files parse and validate cleanly"
fi
exit $status

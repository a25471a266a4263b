#!/usr/bin/env bash
# The timing programs time the library of the build tree they were built
# in, also when a copy of the plug-in with a higher version (which lilv
# would prefer) is installed in ~/.lv2 or sits on LV2_PATH.
# Usage: bench_loads_build_tree.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

bundle=$(cd "${1:?bundle directory}" && pwd)
build_dir=${3:?build directory}
frames=$build_dir/bench/ostrevo_frames
if [ ! -x "$frames" ]; then
  echo "skipped: the timing programs are not built here"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# A copy that claims a newer version and whose library cannot be loaded.
for dir in "$work/home/.lv2" "$work/path"; do
  mkdir -p "$dir"
  cp -r "$bundle" "$dir/"
  sed -i 's/lv2:minorVersion [0-9]*/lv2:minorVersion 999/' "$dir/ostrevo.lv2/manifest.ttl"
  : >"$dir/ostrevo.lv2/ostrevo.so"
done

expected=$("$frames" ostrevo defaults 480 64)
for lv2_path in "" "$work/path:/usr/lib/lv2"; do
  if [ -n "$lv2_path" ]; then
    got=$(HOME=$work/home LV2_PATH=$lv2_path "$frames" ostrevo defaults 480 64 2>&1) || true
  else
    got=$(HOME=$work/home "$frames" ostrevo defaults 480 64 2>&1) || true
  fi
  if [ "$got" != "$expected" ]; then
    echo "FAIL: with a copy in ~/.lv2${lv2_path:+ and LV2_PATH=$lv2_path}: [$got], expected [$expected]"
    status=1
  fi
done

if [ $status -eq 0 ]; then
  echo "ok: the build tree's library is timed whatever copies are installed"
fi
exit $status

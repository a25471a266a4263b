#!/usr/bin/env bash
# What a user's first `make install` does: from an empty build directory,
# with neither GoogleTest nor Google Benchmark to be found, it configures
# (saying that the tests and the benchmarks are off), builds the plug-in and
# its UI, and installs a bundle in which every library that the manifest
# names is present, so that a host finds the plug-in and opens its own UI.
# Usage: install_fresh.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

source_dir=$(cd "${2:?source directory}" && pwd)
uri=https://ostrevo.org/lv2/ostrevo
ui_uri=$uri#ui
status=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  status=1
}

# A make that runs the tests must not pass its jobserver on.
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
  make --no-print-directory -C "$source_dir" install \
  BUILD_DIR="$work/build" PREFIX="$work/prefix" JOBS="${OSTREVO_TEST_JOBS:-2}" \
  CMAKE_ARGS="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE" \
  >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "make install from an empty build directory failed"
  exit 1
}

grep -qx 'ostrevo: the tests are off .*' "$work/install.log" ||
  fail "make install did not say that the tests are off: $(cat "$work/install.log")"
grep -qx 'ostrevo: the benchmarks are off .*' "$work/install.log" ||
  fail "make install did not say that the benchmarks are off: $(cat "$work/install.log")"
[ ! -e "$work/build/tests" ] && [ ! -e "$work/build/bench" ] ||
  fail "the tests or the benchmarks were configured without their frameworks"

installed=$work/prefix/lib/lv2/ostrevo.lv2
[ -f "$installed/manifest.ttl" ] || {
  fail "no manifest in $installed"
  exit 1
}

# Every library the installed manifest names, by the manifest's own words.
binaries=$(sordi "$installed/manifest.ttl" |
  sed -n 's@.*<http://lv2plug.in/ns/\(lv2core\|extensions/ui\)#binary> <file://\(.*\)> \.$@\2@p')
[ "$(wc -l <<<"$binaries")" -ge 2 ] || fail "the manifest names fewer than two libraries: [$binaries]"
while IFS= read -r path; do
  [ -f "$path" ] || fail "$path, named in the installed manifest, is not installed"
done <<<"$binaries"

# A host that sees only the installed bundle finds the plug-in and its UI.
if info=$(LV2_PATH=$work/prefix/lib/lv2 lv2info "$uri" 2>&1); then
  ui_lines=$(sed -n '/^\tUIs:$/,/^\t[^\t]/p' <<<"$info")
  grep -qxF "		$ui_uri" <<<"$ui_lines" || fail "lv2info shows no UI <$ui_uri>: [$ui_lines]"
  grep -qxF "			Binary: file://$installed/ostrevo_ui.so" <<<"$ui_lines" ||
    fail "lv2info shows the UI's library elsewhere: [$ui_lines]"
else
  echo "$info"
  fail "lv2info does not find the installed plug-in"
fi

if [ $status -eq 0 ]; then
  echo "ok: a fresh make install without the test frameworks gives the whole bundle, UI included"
fi
exit $status

#!/usr/bin/env bash
# `make install-only` into a fresh PREFIX puts the complete bundle there; a
# host with nothing else on its path finds the plug-in and its presets there,
# also after the bundle has been moved elsewhere, and processes audio with
# it; `make uninstall` then leaves the PREFIX as empty as it was, and keeps
# whatever else lives under PREFIX/lib.
# Usage: install_roundtrip.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

bundle=$(cd "${1:?bundle directory}" && pwd)
source_dir=$(cd "${2:?source directory}" && pwd)
build_dir=$(cd "${3:?build directory}" && pwd)
uri=https://ostrevo.org/lv2/ostrevo
status=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
mkdir "$prefix"

fail() {
  echo "FAIL: $*"
  status=1
}

# The copy that this build made, not a rebuild: the caller's build directory
# stays as it is. A make that runs the tests must not pass its jobserver on.
run_make() {
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
    make --no-print-directory -C "$source_dir" BUILD_DIR="$build_dir" "$@"
}

run_make install-only PREFIX="$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "make install-only failed"
  exit 1
}
installed=$prefix/lib/lv2/ostrevo.lv2

# The complete bundle: every library and data file of the build, unchanged,
# and nothing else.
for required in manifest.ttl ostrevo.ttl presets.ttl ostrevo.so ostrevo_ui.so; do
  [ -f "$installed/$required" ] || fail "$required is not installed"
done
built_files=$(cd "$bundle" && ls -1 -- *.ttl *.so | sort)
installed_files=$(cd "$installed" && ls -1A | sort)
[ "$built_files" = "$installed_files" ] ||
  fail "installed files differ from the built bundle: built [$built_files], installed [$installed_files]"
for f in $built_files; do
  cmp -s "$bundle/$f" "$installed/$f" || fail "$f differs from the built one"
done

# Nothing in the data files points at this machine.
for f in "$installed"/*.ttl; do
  if grep -nE "file:|$source_dir|$build_dir" "$f"; then
    fail "$(basename "$f") holds an absolute path"
  fi
done

# Preset labels, from the installed presets file.
labels=$(sordi "$installed/presets.ttl" |
  sed -n 's|.*<http://www.w3.org/2000/01/rdf-schema#label> "\(.*\)" \.$|\1|p' | sort)
[ -n "$labels" ] || fail "no preset labels found in presets.ttl"

# Asks a host that sees only lv2_dir for the plug-in; checks that it is
# loaded from expect_bundle with every preset.
check_host() {
  local lv2_dir=$1 expect_bundle=$2 info
  if ! info=$(LV2_PATH=$lv2_dir lv2info "$uri" 2>&1); then
    echo "$info"
    fail "lv2info does not find the plug-in in $lv2_dir"
    return
  fi
  grep -qxF "	Bundle:            file://$expect_bundle/" <<<"$info" ||
    fail "plug-in not loaded from $expect_bundle: $(grep 'Bundle:' <<<"$info")"
  grep -qxF "	Binary:            file://$expect_bundle/ostrevo.so" <<<"$info" ||
    fail "library not loaded from $expect_bundle: $(grep 'Binary:' <<<"$info")"
  local shown
  shown=$(awk '/^\tPresets:/ { on = 1; next } on && /^\t  / { sub(/^[ \t]+/, ""); print; next } { on = 0 }' \
    <<<"$info" | sort)
  [ "$shown" = "$labels" ] ||
    fail "presets shown from $lv2_dir: [$shown], expected [$labels]"
}

check_host "$prefix/lib/lv2" "$installed"

# Audio through the installed plug-in.
sox -n -r 48000 -c 2 -b 16 "$work/in.wav" synth 0.5 sine 440 2>/dev/null
if LV2_PATH=$prefix/lib/lv2 lv2apply -i "$work/in.wav" -o "$work/out.wav" "$uri" \
  >"$work/apply.log" 2>&1; then
  frames=$(soxi -s "$work/out.wav")
  [ "$frames" -eq 24000 ] || fail "lv2apply wrote $frames frames, not 24000"
else
  cat "$work/apply.log"
  fail "lv2apply cannot run the installed plug-in"
fi

# The bundle works from any path: moved away, it is found there.
mkdir -p "$work/elsewhere/some dir"
mv "$installed" "$work/elsewhere/some dir/"
check_host "$work/elsewhere/some dir" "$work/elsewhere/some%20dir/ostrevo.lv2"
mv "$work/elsewhere/some dir/ostrevo.lv2" "$prefix/lib/lv2/"

run_make uninstall PREFIX="$prefix" >"$work/uninstall.log" 2>&1 || {
  cat "$work/uninstall.log"
  fail "make uninstall failed"
}
left=$(find "$prefix" -mindepth 1)
[ -z "$left" ] || fail "uninstall left: $left"
# A second uninstall finds nothing to do and does not fail.
run_make uninstall PREFIX="$prefix" >/dev/null 2>&1 || fail "a second uninstall failed"

# Under a PREFIX that already holds other things, only the bundle goes.
shared=$work/shared
mkdir -p "$shared/lib/lv2/other.lv2" "$shared/lib/other"
: >"$shared/lib/lv2/other.lv2/manifest.ttl"
run_make install-only PREFIX="$shared" >/dev/null 2>&1 || fail "install into a shared PREFIX failed"
run_make uninstall PREFIX="$shared" >/dev/null 2>&1 || fail "uninstall from a shared PREFIX failed"
[ ! -e "$shared/lib/lv2/ostrevo.lv2" ] || fail "the bundle is still in the shared PREFIX"
[ -f "$shared/lib/lv2/other.lv2/manifest.ttl" ] && [ -d "$shared/lib/other" ] ||
  fail "uninstall removed what it had not installed"

if [ $status -eq 0 ]; then
  echo "ok: installed, loaded from the PREFIX and from another path, uninstalled cleanly"
fi
exit $status

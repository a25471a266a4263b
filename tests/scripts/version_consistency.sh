#!/usr/bin/env bash
# One version everywhere: the CMake project version, the lv2:minorVersion
# and lv2:microVersion that the built manifest and description give the
# plug-in, and the newest release in CHANGELOG.md.
# Usage: version_consistency.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

bundle=$(cd "${1:?bundle directory}" && pwd)
source_dir=$(cd "${2:?source directory}" && pwd)
uri=https://ostrevo.org/lv2/ostrevo
status=0

fail() {
  echo "FAIL: $*"
  status=1
}

project=$(tr '\n' ' ' <"$source_dir/CMakeLists.txt" |
  sed -nE 's/.*project\([[:space:]]*ostrevo[[:space:]]+VERSION[[:space:]]+([0-9]+\.[0-9]+\.[0-9]+)[^0-9.].*/\1/p')
if [ -z "$project" ]; then
  echo "FAIL: no project(ostrevo VERSION x.y.z) in CMakeLists.txt"
  exit 1
fi
IFS=. read -r _major minor micro <<<"$project"

# Every value a file gives the plug-in for an lv2core property.
values_of() {
  local file=$1 property=$2
  sordi "$file" | sed -nE \
    "s|^<$uri> <http://lv2plug.in/ns/lv2core#$property> \"([^\"]*)\"\\^\\^<http://www.w3.org/2001/XMLSchema#integer> \\.$|\\1|p"
}

for f in manifest.ttl ostrevo.ttl; do
  [ -f "$bundle/$f" ] || { fail "no $f in the built bundle"; continue; }
  got_minor=$(values_of "$bundle/$f" minorVersion)
  got_micro=$(values_of "$bundle/$f" microVersion)
  [ "$got_minor" = "$minor" ] ||
    fail "$f: lv2:minorVersion is [${got_minor//$'\n'/ }], the project version $project wants $minor"
  [ "$got_micro" = "$micro" ] ||
    fail "$f: lv2:microVersion is [${got_micro//$'\n'/ }], the project version $project wants $micro"
done

# The newest release heading, "## [x.y.z] - YYYY-MM-DD"; an Unreleased
# section above it does not count.
changelog=$source_dir/CHANGELOG.md
if [ ! -f "$changelog" ]; then
  fail "no CHANGELOG.md"
else
  newest=$(grep -m1 -E '^## \[[0-9]+\.[0-9]+\.[0-9]+\]' "$changelog" || true)
  if [ -z "$newest" ]; then
    fail "CHANGELOG.md has no release heading"
  else
    released=$(sed -nE 's/^## \[([0-9.]+)\].*/\1/p' <<<"$newest")
    [ "$released" = "$project" ] ||
      fail "newest CHANGELOG.md release is $released, the project version is $project"
    grep -qE '^## \[[0-9.]+\] - [0-9]{4}-[0-9]{2}-[0-9]{2}$' <<<"$newest" ||
      fail "CHANGELOG.md heading without a release date: $newest"
  fi
fi

if [ $status -eq 0 ]; then
  echo "ok: version $project in CMake, in the bundle (minor $minor, micro $micro) and in CHANGELOG.md"
fi
exit $status

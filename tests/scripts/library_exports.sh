#!/usr/bin/env bash
# The plug-in library exports lv2_descriptor and nothing else, and needs no
# C++ runtime at run time (one loaded into a host could clash with the
# host's own).
# Usage: library_exports.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

bundle=${1:?bundle directory}
status=0

shopt -s nullglob
libs=("$bundle"/*.so)
if [ ${#libs[@]} -ne 1 ]; then
  echo "FAIL: expected one library in $bundle, found ${#libs[@]}"
  exit 1
fi
lib=${libs[0]}

exports=$(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | sort -u)
if [ "$exports" != "lv2_descriptor" ]; then
  echo "FAIL: exported symbols are not exactly lv2_descriptor:"
  nm -D --defined-only "$lib"
  status=1
fi
if ! nm -D --defined-only "$lib" | grep -Eq '^[0-9a-f]+ T lv2_descriptor$'; then
  echo "FAIL: lv2_descriptor is not an exported function"
  status=1
fi

# Direct dependencies, as recorded in the library.
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
for n in $needed; do
  case $n in
    libc.so.* | libm.so.* | ld-linux*.so.* | libmvec.so.*) ;;
    *)
      echo "FAIL: unexpected direct dependency $n"
      status=1
      ;;
  esac
done
if ! grep -qx 'libc.so.[0-9]*' <<<"$needed"; then
  echo "FAIL: no libc dependency recorded; readelf output unexpected:"
  readelf -d "$lib"
  status=1
fi

# Everything the loader would bring in, transitively.
resolved=$(ldd "$lib")
while IFS= read -r line; do
  name=$(awk '{ print $1 }' <<<"$line")
  case $name in
    linux-vdso.so.* | linux-gate.so.* | libc.so.* | libm.so.* | libmvec.so.* | */ld-linux*.so.* | ld-linux*.so.*) ;;
    *)
      echo "FAIL: unexpected run-time dependency: $line"
      status=1
      ;;
  esac
done <<<"$resolved"
if grep -Eq 'libstdc\+\+|libgcc_s|libc\+\+' <<<"$resolved"; then
  echo "FAIL: the library loads a C++ runtime"
  status=1
fi

if [ $status -eq 0 ]; then
  echo "ok: exports only lv2_descriptor; depends on: $(echo $needed)"
fi
exit $status

#!/usr/bin/env bash
# The plug-in library exports lv2_descriptor and nothing else, the UI
# library lv2ui_descriptor and nothing else, and neither needs a C++ runtime
# at run time (one loaded into a host could clash with the host's own). The
# plug-in needs only the C and maths libraries; the UI also Xlib and cairo.
# Usage: library_exports.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

bundle=${1:?bundle directory}
status=0

shopt -s nullglob
libs=("$bundle"/*.so)
if [ ${#libs[@]} -ne 2 ] || [ ! -f "$bundle/ostrevo.so" ] || [ ! -f "$bundle/ostrevo_ui.so" ]; then
  echo "FAIL: expected ostrevo.so and ostrevo_ui.so in $bundle, found: ${libs[*]:-none}"
  exit 1
fi

# check <library> <the one exported function> <direct dependencies beyond libc and libm...>
check() {
  local lib=$1 entry=$2
  shift 2
  local extra=("$@")
  local exports needed resolved n name ok

  exports=$(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | sort -u)
  if [ "$exports" != "$entry" ]; then
    echo "FAIL: $lib: exported symbols are not exactly $entry:"
    nm -D --defined-only "$lib"
    status=1
  fi
  if ! nm -D --defined-only "$lib" | grep -Eq "^[0-9a-f]+ T $entry\$"; then
    echo "FAIL: $lib: $entry is not an exported function"
    status=1
  fi

  # Direct dependencies, as recorded in the library.
  needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
  for n in $needed; do
    ok=0
    case $n in
      libc.so.* | libm.so.* | ld-linux*.so.* | libmvec.so.*) ok=1 ;;
    esac
    for e in "${extra[@]}"; do
      [[ $n == "$e".so.* ]] && ok=1
    done
    if [ $ok -eq 0 ]; then
      echo "FAIL: $lib: unexpected direct dependency $n"
      status=1
    fi
  done
  if ! grep -qx 'libc.so.[0-9]*' <<<"$needed"; then
    echo "FAIL: $lib: no libc dependency recorded; readelf output unexpected:"
    readelf -d "$lib"
    status=1
  fi

  # Everything the loader would bring in, transitively: for the plug-in
  # nothing else at all; for the UI no C++ runtime.
  resolved=$(ldd "$lib")
  if [ ${#extra[@]} -eq 0 ]; then
    while IFS= read -r line; do
      name=$(awk '{ print $1 }' <<<"$line")
      case $name in
        linux-vdso.so.* | linux-gate.so.* | libc.so.* | libm.so.* | libmvec.so.* | */ld-linux*.so.* | ld-linux*.so.*) ;;
        *)
          echo "FAIL: $lib: unexpected run-time dependency: $line"
          status=1
          ;;
      esac
    done <<<"$resolved"
  fi
  if grep -Eq 'libstdc\+\+|libgcc_s|libc\+\+' <<<"$resolved"; then
    echo "FAIL: $lib loads a C++ runtime"
    status=1
  fi
  if [ $status -eq 0 ]; then
    echo "ok: $(basename "$lib") exports only $entry; depends on: $(echo $needed)"
  fi
}

check "$bundle/ostrevo.so" lv2_descriptor
check "$bundle/ostrevo_ui.so" lv2ui_descriptor libX11 libcairo

# The UI is built without exceptions, and of the C++ runtime it links in
# statically it takes nothing that throws: with the exception machinery
# would come its emergency pool, allocated at load and never freed, which a
# host's leak checker reports at each load.
if nm "$bundle/ostrevo_ui.so" 2>/dev/null | grep -q '__cxa_allocate_exception'; then
  echo "FAIL: ostrevo_ui.so carries the C++ runtime's exception machinery"
  status=1
fi
exit $status

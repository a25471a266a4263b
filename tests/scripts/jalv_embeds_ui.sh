#!/usr/bin/env bash
# In a real host: jalv.gtk3 (through suil) embeds the plug-in's own UI, on a
# private Xvfb and a private JACK dummy server, names it on its standard
# error, and the embedded window shows the UI. When jalv's window is
# resized, larger and then smaller, the UI's window follows and shows the UI
# at its new size.
# Usage: jalv_embeds_ui.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

bundle=$(cd "${1:?bundle directory}" && pwd)
source_dir=${2:?source directory}
build_dir=$(cd "${3:?build directory}" && pwd)
uri=https://ostrevo.org/lv2/ostrevo

for tool in jalv.gtk3 jackd jack_wait Xvfb; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is missing; run scripts/deps.sh"
    exit 1
  fi
done

# shellcheck source=../support/jack_dummy.sh
source "$source_dir/tests/support/jack_dummy.sh"
work=$(mktemp -d)
xvfb_pid=
jalv_pid=
finish() {
  [ -n "$jalv_pid" ] && kill "$jalv_pid" 2>/dev/null && wait "$jalv_pid" 2>/dev/null
  jack_dummy_stop
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# Xvfb picks a free display itself and says which.
Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "FAIL: Xvfb did not start"
  cat "$work/xvfb.log"
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"

jack_dummy_start "ostrevo-ui-$$"

LV2_PATH=$(dirname "$bundle") jalv.gtk3 "$uri" >"$work/out" 2>"$work/err" </dev/null &
jalv_pid=$!

status=1
for _ in $(seq 150); do
  if ! kill -0 "$jalv_pid" 2>/dev/null; then
    echo "FAIL: jalv.gtk3 exited early"
    break
  fi
  if grep -Eq "^UI: +$uri#ui\$" "$work/err" &&
    "$build_dir/tests/ui_screenshot" find "$work/jalv.png" >"$work/found" 2>&1; then
    status=0
    break
  fi
  sleep 0.1
done

# The UI has its size from its window's size hints alone: no resize
# feature of the host's is used.
resized=
if [ $status -eq 0 ]; then
  for size in "1240 860" "800 560"; do  # within the 1280 x 900 screen
    if ! "$build_dir/tests/ui_screenshot" follow $size >"$work/resized" 2>&1; then
      echo "FAIL: the UI does not follow jalv's window to ${size/ /x}:"
      cat "$work/resized"
      status=1
      break
    fi
    resized="$resized; $(sed -E 's/.* to ([0-9]+x[0-9]+),.*/\1/' "$work/resized")"
  done
fi

if grep -q "ostrevo UI:" "$work/err"; then
  echo "FAIL: the UI complained:"
  grep "ostrevo UI:" "$work/err"
  status=1
fi
if [ $status -eq 0 ]; then
  echo "ok: jalv.gtk3 embeds $(grep -Eho "^UI: +.*" "$work/err" | head -n 1 | sed 's/  */ /'); $(cat "$work/found"); resized to${resized#;}"
else
  echo "--- jalv.gtk3 stdout ---"
  cat "$work/out"
  echo "--- jalv.gtk3 stderr ---"
  cat "$work/err"
  echo "--- looking for the window ---"
  cat "$work/found" 2>/dev/null || true
fi
exit $status

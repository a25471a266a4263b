#!/usr/bin/env bash
# The host's tempo in a real host that sends it as time:Position objects:
# Debian's console jalv on a JACK dummy server of the test's own, with a
# timebase master at 90 bpm. Once jalv runs the plug-in with Tempo Source at
# Host, the master starts the transport, and jalv's `monitors` command shows
# Tempo in Use at 90; switched to Manual it shows the Tempo control's 120,
# and back at Host 90 again (jalv sends a position only when the transport
# changes, so the tempo that came earlier has to hold).
#
# The transport starts only after jalv is seen running: a change that
# reaches jalv before it runs the plug-in is never sent again. Should the
# 90 still not show, the master moves the transport on every few seconds,
# which jalv passes on as a new position.
# Usage: jalv_host_tempo.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail

bundle_dir=${1:?bundle directory}
source_dir=${2:?source directory}
build_dir=${3:?build directory}
uri=https://ostrevo.org/lv2/ostrevo
transport_bpm=90
master=$build_dir/tests/timebase_master

for tool in jalv jackd jack_wait stdbuf timeout; do
  command -v "$tool" >/dev/null ||
    { echo "FAIL: missing tool: $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done
[ -x "$master" ] ||
  { echo "FAIL: $master was not built (libjack-jackd2-dev missing?)" >&2; exit 1; }

# shellcheck source=../support/jack_dummy.sh
source "$source_dir/tests/support/jack_dummy.sh"

LV2_PATH=$(cd "$(dirname "$bundle_dir")" && pwd)
export LV2_PATH

work=$(mktemp -d "$build_dir/jalv_host_tempo.XXXXXX")
master_pid=
jalv_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in $jalv_pid $master_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $jalv_pid $master_pid; do
    wait "$pid" 2>/dev/null || true
  done
  jack_dummy_stop
  rm -rf "$work"
}
trap cleanup EXIT
# A write to a jalv that has gone must fail the test, not kill the shell.
trap '' PIPE

fail() {
  echo "FAIL: $*"
  for log in jackd master jalv; do
    echo "--- $log output:"
    cat "$work/$log.log" 2>/dev/null || true
  done
  exit 1
}

jack_dummy_start "ostrevo-test-$$-$RANDOM" 48000 256 "$work/jackd.log" ||
  fail "the JACK dummy server did not start"

# Every process has a deadline of its own, so nothing outlives a stuck run.
timeout --kill-after=5 300 "$master" "$transport_bpm" 280 >"$work/master.log" 2>&1 &
master_pid=$!

# master_says PATTERN: waits up to 30 s for a line of the master's output
# that matches PATTERN.
master_says() {
  for _ in $(seq 1 300); do
    grep -q "$1" "$work/master.log" && return 0
    kill -0 "$master_pid" 2>/dev/null || fail "the timebase master ended"
    sleep 0.1
  done
  fail "the timebase master did not say '$1' within 30 s"
}

master_says '^ready'
# The master itself, not the timeout around it, takes the signals.
master_self=$(sed -n 's/^ready \([0-9][0-9]*\)$/\1/p' "$work/master.log")
[ -n "$master_self" ] || fail "the timebase master did not say its process id"

# jalv reads its console commands from a fifo that stays open until the
# end; its output goes out line by line.
mkfifo "$work/commands"
# The log is there before jalv opens it: its redirections wait for the
# fifo's writer, and the first command reads the log's length.
: >"$work/jalv.log"
timeout --kill-after=5 300 stdbuf -oL -eL jalv -n "ostrevo-test-$$" -c tempo_source=1 "$uri" \
  <"$work/commands" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
exec 3>"$work/commands"

nudges=0
nudge_transport() {
  kill -USR1 "$master_self" 2>/dev/null || fail "the timebase master ended"
  nudges=$((nudges + 1))
}

# command_shows COMMAND PATTERN [NUDGE]: sends COMMAND every half second
# until a line of the output written since then matches PATTERN; fails after
# 60 s. With NUDGE, the transport is moved on every 5 s meanwhile.
command_shows() {
  local command=$1 pattern=$2 nudge=${3:-} from try
  from=$(wc -l <"$work/jalv.log")
  for try in $(seq 1 120); do
    kill -0 "$jalv_pid" 2>/dev/null || fail "jalv ended"
    echo "$command" >&3 || fail "jalv stopped reading commands"
    sleep 0.5
    if tail -n +"$((from + 1))" "$work/jalv.log" | grep -Eq "$pattern"; then
      return 0
    fi
    if [ -n "$nudge" ] && [ $((try % 10)) -eq 0 ]; then
      nudge_transport
    fi
  done
  fail "no output matching '$pattern' after '$command' within 60 s"
}

# The plug-in runs (Tempo in Use has no default that jalv could show), with
# the transport stopped.
command_shows monitors "^(> )*tempo_out = (120|${transport_bpm})\.0+$"
# The level meters are output controls that the run writes: jalv's inputs
# take silence from the dummy server, which reads -90 dB.
command_shows monitors '^(> )*level_out_r = -90\.0+$'
echo "jalv shows the meters: level_out_r = -90"

nudge_transport
master_says '^rolling'

command_shows monitors "^(> )*tempo_out = ${transport_bpm}\.0+$" nudge
echo "jalv at Host: tempo_out = $transport_bpm (the transport moved on $((nudges - 1)) times)"

echo "tempo_source = 0" >&3
command_shows monitors '^(> )*tempo_out = 120\.0+$'
echo "jalv at Manual: tempo_out = 120"

echo "tempo_source = 1" >&3
command_shows monitors "^(> )*tempo_out = ${transport_bpm}\.0+$"
echo "jalv back at Host: tempo_out = $transport_bpm"

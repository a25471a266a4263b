# A JACK server on the dummy backend for one test, under a name of its own
# so that it meets no other server on the machine. Sourced by tests:
#
#   source "$src/tests/support/jack_dummy.sh"
#   jack_dummy_start "ostrevo-$$" 48000 256 || exit 1
#   trap jack_dummy_stop EXIT
#   ...clients see the server through JACK_DEFAULT_SERVER...
#
# jack_dummy_start exports JACK_DEFAULT_SERVER (and keeps clients from
# starting a server of their own); jack_dummy_stop ends the server and
# waits for it.

JACK_DUMMY_PID=
JACK_DUMMY_LOG=

# jack_dummy_start NAME [RATE [PERIOD [LOG]]]: returns once clients can
# connect, or fails after 30 s. RATE and PERIOD default to 48000 and 256.
jack_dummy_start() {
  local name=${1:?server name} rate=${2:-48000} period=${3:-256}
  JACK_DUMMY_LOG=${4:-/dev/null}
  export JACK_DEFAULT_SERVER=$name
  export JACK_NO_START_SERVER=1
  # No device to reserve through D-Bus, and no real-time scheduling, which
  # a container or an unprivileged user may not have.
  export JACK_NO_AUDIO_RESERVATION=1
  jackd --no-realtime --timeout 5000 --name "$name" -d dummy -r "$rate" -p "$period" \
    >"$JACK_DUMMY_LOG" 2>&1 &
  JACK_DUMMY_PID=$!
  # A client that knocks while the server is still starting can be turned
  # away (on a busy machine it is), so it knocks again until the deadline.
  local deadline=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$JACK_DUMMY_PID" 2>/dev/null || break
    if timeout 10 jack_wait --wait --timeout 5 >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  echo "jack_dummy: the server '$name' did not come up; its output:" >&2
  cat "$JACK_DUMMY_LOG" >&2 2>/dev/null || true
  jack_dummy_stop
  return 1
}

jack_dummy_stop() {
  if [ -n "$JACK_DUMMY_PID" ]; then
    kill "$JACK_DUMMY_PID" 2>/dev/null || true
    # jackd leaves on SIGTERM; one that hangs is killed after 10 s.
    local waited=0
    while kill -0 "$JACK_DUMMY_PID" 2>/dev/null && [ $waited -lt 100 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    kill -9 "$JACK_DUMMY_PID" 2>/dev/null || true
    wait "$JACK_DUMMY_PID" 2>/dev/null || true
    JACK_DUMMY_PID=
  fi
}

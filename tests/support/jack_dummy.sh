# A private JACK server on the dummy backend, for tests that need one.
# Source this file, then:
#   jack_dummy_start <server name>   starts it, exports JACK_DEFAULT_SERVER
#   jack_dummy_stop                  stops it again
# Set a trap that calls jack_dummy_stop.

jack_dummy_pid=

jack_dummy_start() {
  local name=${1:?server name} log
  log=$(mktemp)
  jackd --no-realtime -n "$name" -d dummy -r 48000 -p 256 >"$log" 2>&1 &
  jack_dummy_pid=$!
  export JACK_DEFAULT_SERVER=$name
  export JACK_NO_START_SERVER=1  # a client never starts one of its own
  # jack_wait (jackd2) returns once the server answers, or fails after 5 s.
  if ! jack_wait -s "$name" -w -t 5 >/dev/null 2>&1; then
    echo "jack_dummy_start: jackd did not come up:" >&2
    cat "$log" >&2
    rm -f "$log"
    jack_dummy_stop
    return 1
  fi
  rm -f "$log"
}

jack_dummy_stop() {
  if [ -n "$jack_dummy_pid" ]; then
    kill "$jack_dummy_pid" 2>/dev/null || true
    wait "$jack_dummy_pid" 2>/dev/null || true
    jack_dummy_pid=
  fi
}

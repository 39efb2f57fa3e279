# Helpers that the check scripts share; sourced, never run.

# Ends the check with a message on standard error.
fail() { echo "FAIL: $*" >&2; exit 1; }

# Returns once the clock has moved on to its next second, so that a stamp
# made from now on differs from every one made before.
wait_for_next_second() {
  local now
  now=$(date +%s)
  while [ "$(date +%s)" = "$now" ]; do sleep 0.05; done
}

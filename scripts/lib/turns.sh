# Sourced by the scripts that change what other scripts may be using at the
# same moment (CI runs the package checks beside the tests):
#   take_turn NAME SECONDS TEXT
#       waits up to SECONDS for another script holding the turn NAME, then
#       holds it on descriptor 9 until this script ends; TEXT, and exit 1,
#       if the other held it longer. Without flock it goes on at once.
# A command that may start a service should get 9>&-, or the service keeps
# the turn.
take_turn() {
  command -v flock >/dev/null 2>&1 || return 0
  exec 9>>"${TMPDIR:-/tmp}/palettes-$1-$(id -u).lock"
  flock -w "$2" 9 || { echo "$3" >&2; exit 1; }
}

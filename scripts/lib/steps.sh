# Sourced by the shell scripts: the time since the script began, its steps
# and its one result line.
#   step TEXT        == [12s] TEXT
#   elapsed          12 s
#   fail TEXT        FAILED: TEXT, and exit 1
#   result LABEL STATUS
#                    == LABEL: passed in 12 s (or FAILED), and STATUS returned
started=$(date +%s)
elapsed() { echo "$(( $(date +%s) - started )) s"; }
# printf, not echo: Windows paths hold backslashes.
step() { printf '== [%ss] %s\n' "$(( $(date +%s) - started ))" "$*"; }
fail() { printf 'FAILED: %s\n' "$*"; exit 1; }
result() {
  if [ "$2" -eq 0 ]; then verdict=passed; else verdict=FAILED; fi
  echo "== $1: $verdict in $(elapsed)"
  return "$2"
}

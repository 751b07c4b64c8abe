#!/bin/sh
# The program started where it has no display: for the X11 and the Wayland
# platform, and Qt's fallback from one to the other, it prints one line on
# standard error naming what it tried and what to set, and exits with
# status 1, never aborting.
#   startup_display_test.sh PROGRAM
set -eu
program=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"

# An X display number with no server, nor anyone's lock on it.
number=7000
while [ -e /tmp/.X11-unix/X$number ] || [ -e /tmp/.X$number-lock ]; do
  number=$((number + 1))
done

failed=0
# case NAME WORD_THE_LINE_NAMES VARIABLE=VALUE...: runs the program with only
# these and PATH in its environment.
case_() {
  name=$1 word=$2
  shift 2
  status=0
  env -i PATH="$PATH" HOME="$scratch" PALETTE_TABLE_HOST= "$@" \
    timeout 30 "$program" >"$scratch/out" 2>"$scratch/err" || status=$?
  lines=$(wc -l <"$scratch/err")
  problem=
  [ "$status" = 1 ] || problem="exit status $status, not 1"
  [ "$lines" = 1 ] || problem="$problem; $lines lines on standard error, not one"
  grep -q "^palettes: .*$word" "$scratch/err" || problem="$problem; the line does not name $word"
  grep -q "set DISPLAY" "$scratch/err" || problem="$problem; the line does not say what to set"
  [ -s "$scratch/out" ] && problem="$problem; it wrote to standard output"
  if [ -n "$problem" ]; then
    echo "FAILED: $name: ${problem#; }. It said:"
    cat "$scratch/err"
    failed=1
  else
    echo "ok: $name: $(cat "$scratch/err")"
  fi
}

case_ "X11, no server on the display" "DISPLAY=\":$number\"" QT_QPA_PLATFORM=xcb DISPLAY=:$number
case_ "X11, no DISPLAY" "DISPLAY is not set" QT_QPA_PLATFORM=xcb
case_ "the default platform, no display at all" "WAYLAND_DISPLAY is not set"
case_ "Wayland, no compositor" "WAYLAND_DISPLAY=\"nothing-here\"" QT_QPA_PLATFORM=wayland \
  WAYLAND_DISPLAY=nothing-here XDG_RUNTIME_DIR="$scratch/runtime"
case_ "Wayland, then X11" "QT_QPA_PLATFORM=\"wayland;xcb\", DISPLAY=\":$number\"" \
  "QT_QPA_PLATFORM=wayland;xcb" DISPLAY=:$number XDG_RUNTIME_DIR="$scratch/runtime"
exit $failed

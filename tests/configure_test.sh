#!/bin/sh
# Configures the source tree the ways the docs and the scripts do, each into
# a fresh folder: every preset that this machine can configure (no cross
# toolchain, no other host system) must succeed, and each combination of
# options that cannot work must stop at configure with its reason.
#   configure_test.sh CMAKE SOURCE_DIR
set -eu
cmake=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$source"

failed=0
fail() { echo "FAILED: $*"; failed=1; }

# The presets listed for this host, less those that need a cross toolchain
# (emscripten for the browser among them).
presets=$("$cmake" --list-presets=configure | sed -n 's/^ *"\([^"]*\)".*/\1/p')
[ -n "$presets" ] || fail "no configure presets listed"
for preset in $presets; do
  case "$preset" in aarch64 | package-arm64 | windows* | web) continue ;; esac
  if "$cmake" --preset "$preset" -B "$work/$preset" >"$work/$preset.log" 2>&1; then
    echo "preset $preset: configures"
  else
    fail "preset $preset does not configure:"
    tail -n 15 "$work/$preset.log"
  fi
done

# Option combinations: OPTIONS | a phrase the refusal must contain, or "ok".
while IFS='|' read -r options expected; do
  [ -n "$options" ] || continue
  dir=$work/combination
  rm -rf "$dir"
  # shellcheck disable=SC2086
  if "$cmake" -S . -B "$dir" $options >"$dir.log" 2>&1; then
    [ "$expected" = ok ] || fail "$options configured, but should stop with \"$expected\""
  elif [ "$expected" = ok ]; then
    fail "$options does not configure:"
    tail -n 15 "$dir.log"
  elif ! tr -s ' \n' ' ' <"$dir.log" | grep -q "$expected"; then
    fail "$options stopped without saying \"$expected\":"
    tail -n 15 "$dir.log"
  fi
  echo "$options: $expected"
done <<'COMBINATIONS'
-DPALETTE_APP=OFF -DPALETTE_TESTS=ON|ok
-DPALETTE_APP=OFF -DPALETTE_TESTS=OFF|ok
-DPALETTE_BENCH=ON -DPALETTE_APP=OFF|needs PALETTE_APP=ON
-DPALETTE_FUZZ=ON -DCMAKE_CXX_COMPILER=g++|needs clang's libFuzzer
-DPALETTE_TABLE_HOST=a/b|must be a host with an optional port
COMBINATIONS
exit "$failed"

#!/bin/sh
# Installs the build into a fresh prefix as a user would and checks what
# arrived: the program with its table in a folder of their own, the relative
# link on the PATH, the icon, and the desktop entry and AppStream metadata as
# their validators see them.
#   installed_files_test.sh CMAKE BUILD_DIR APP_ID TABLE ICON_SIZE...
set -eu
cmake=$1 build=$2 id=$3 table=$4
shift 4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

failed=0
fail() { echo "FAILED: $*"; failed=1; }
for file in lib/palettes/palettes "lib/palettes/$table" \
            share/applications/"$id".desktop share/metainfo/"$id".metainfo.xml; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ "$(readlink "$prefix/bin/palettes")" = ../lib/palettes/palettes ] ||
  fail "bin/palettes is not the link ../lib/palettes/palettes"
[ -x "$prefix/bin/palettes" ] || fail "bin/palettes does not lead to the program"
# Each icon the build drew: a PNG of its size.
[ $# -gt 0 ] || fail "no icon sizes given"
for size in "$@"; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$icon" ] || { fail "no ${size}x${size} icon"; continue; }
  header=$(od -An -tx1 -j12 -N12 "$icon" | tr -d ' \n')
  expected=49484452$(printf '%08x%08x' "$size" "$size")
  [ "$header" = "$expected" ] || fail "${size}x${size} icon: PNG header $header"
done

desktop-file-validate "$prefix/share/applications/$id.desktop" ||
  fail "desktop-file-validate"
# Offline: the screenshot's address is checked for its form, not fetched.
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml" ||
  fail "appstreamcli validate"
exit $failed

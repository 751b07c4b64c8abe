#!/bin/sh
# Installs the build into a fresh prefix as a user would and checks what
# arrived: the program with its table in a folder of their own, the relative
# link on the PATH, the icon, and the desktop entry and AppStream metadata as
# their validators see them; the names the desktop matches the program's
# windows to its menu entry by.
#   installed_files_test.sh CMAKE BUILD_DIR APP_ID TABLE ICON_SIZE...
# With PALETTE_TEST_WINDOW_NAMES=1 the installed program is also started, in
# an Xvfb and in a headless weston of the test's own, and its windows' names
# (WM_CLASS, the Wayland app_id) are compared with the menu entry's.
set -eu
cmake=$1 build=$2 id=$3 table=$4
shift 4
prefix=$(mktemp -d)
pids=
trap 'for pid in $pids; do kill "$pid" 2>/dev/null || :; wait "$pid" 2>/dev/null || :; done
      rm -rf "$prefix"' EXIT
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

# The menu entry's name, as desktops look windows up by it, and the same
# categories in the menu and the software centre (toolkits aside, which
# AppStream does not list).
entry=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ "$wm_class" = "$id" ] || fail "StartupWMClass is \"$wm_class\", not the entry's name $id"
menu=$(sed -n 's/^Categories=//p' "$entry" | tr ';' '\n' | grep -vx 'Qt\|GTK\|KDE\|GNOME\|' | sort)
centre=$(sed -n 's|.*<category>\(.*\)</category>.*|\1|p' "$metainfo" | sort)
[ -n "$menu" ] && [ "$menu" = "$centre" ] ||
  fail "categories: the menu entry's \"$(echo $menu)\", the AppStream file's \"$(echo $centre)\""

# Waits up to 20 s for a command to succeed; its output goes to standard output.
within_20s() {
  i=0
  until "$@"; do
    i=$((i + 1))
    [ $i -lt 100 ] || return 1
    sleep 0.2
  done
}
nonempty() { [ -s "$1" ]; }

if [ "${PALETTE_TEST_WINDOW_NAMES:-}" = 1 ]; then
  program=$prefix/bin/palettes
  # X11: WM_CLASS is "instance", "class"; desktops match the class.
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x400x24 3>"$prefix/display" 2>/dev/null &
  pids="$pids $!"
  if within_20s nonempty "$prefix/display"; then
    display=:$(cat "$prefix/display")
    DISPLAY=$display QT_QPA_PLATFORM=xcb PALETTE_TABLE_HOST= "$program" 2>/dev/null &
    pids="$pids $!"
    find_window() { DISPLAY=$display xdotool search --onlyvisible --name '^PaletteForm$' 2>/dev/null | head -n 1 | grep .; }
    if window=$(within_20s find_window); then
      class=$(DISPLAY=$display xprop -id "$window" WM_CLASS)
      case "$class" in
        *", \"$id\"") ;;
        *) fail "WM_CLASS: $class; its class is not the entry's name $id" ;;
      esac
    else
      fail "no PaletteForm window on the X server within 20 s"
    fi
  else
    fail "Xvfb did not start"
  fi

  # Wayland: the app_id the program gives its window, as the compositor's
  # protocol log records it.
  runtime=$prefix/runtime
  mkdir -m 700 "$runtime"
  XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=palettes-test \
    --idle-time=0 --logger-scopes=proto --log="$prefix/weston.log" >/dev/null 2>&1 &
  pids="$pids $!"
  if within_20s test -S "$runtime/palettes-test"; then
    XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=palettes-test QT_QPA_PLATFORM=wayland \
      PALETTE_TABLE_HOST= "$program" 2>/dev/null &
    pids="$pids $!"
    app_id() { sed -n 's/.*xdg_toplevel@[0-9]*\.set_app_id("\(.*\)")$/\1/p' "$prefix/weston.log" | grep .; }
    if given=$(within_20s app_id); then
      [ "$given" = "$id" ] || fail "the Wayland app_id is \"$given\", not the entry's name $id"
    else
      fail "the program gave no Wayland app_id within 20 s"
    fi
  else
    fail "weston did not start"
  fi
fi
exit $failed

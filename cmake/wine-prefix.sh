#!/bin/sh
# Makes or takes away the wine prefix of one test run.
#   wine-prefix.sh create BUILD_DIR   a fresh prefix and HOME in a new temporary folder, named
#                                     in BUILD_DIR/wine-run.path; its wineserver stays up
#   wine-prefix.sh remove BUILD_DIR   stops that wineserver and removes the folder
set -eu
command=$1
build=$2
pathfile="$build/wine-run.path"
wine=${PELLIVOR_WINE:-/usr/lib/wine/wine64}
server=${PELLIVOR_WINESERVER:-/usr/lib/wine/wineserver}

remove() {
  [ -s "$pathfile" ] || return 0
  root=$(cat "$pathfile")
  case "$root" in
    "${TMPDIR:-/tmp}"/pellivor-wine.*) ;;
    *) echo "wine-prefix: refusing to remove $root: not a folder of ours" >&2; exit 1 ;;
  esac
  WINEPREFIX="$root/prefix" HOME="$root/home" TMPDIR="$root/tmp" "$server" -k 2>/dev/null || true
  WINEPREFIX="$root/prefix" HOME="$root/home" TMPDIR="$root/tmp" "$server" -w 2>/dev/null || true
  rm -rf "$root"
  rm -f "$pathfile"
}

case "$command" in
  create)
    remove
    root=$(mktemp -d "${TMPDIR:-/tmp}/pellivor-wine.XXXXXX")
    mkdir -p "$root/home" "$root/tmp"
    printf '%s\n' "$root" > "$pathfile"
    # Wine keeps its server's socket folder under TMPDIR: in the run's own folder it goes with it.
    export WINEPREFIX="$root/prefix" HOME="$root/home" TMPDIR="$root/tmp" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY 2>/dev/null || true
    mkdir -p "$WINEPREFIX"
    # None of the prefix's own processes may hold a test's output open (CTest waits for it to
    # close): the server and the services get no stream of ours, and they are started here, once,
    # so that no test's program starts them. The prefix first, written out by its server ...
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    "$server" -w </dev/null >/dev/null 2>&1 || true
    [ -s "$WINEPREFIX/system.reg" ] || { echo "wine-prefix: wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
    # ... then a server that stays up for the whole run (each test's program then starts in a
    # tenth of a second), and the services, which stay with it.
    "$server" -p </dev/null >/dev/null 2>&1
    "$wine" wineboot </dev/null >/dev/null 2>&1
    ;;
  remove) remove ;;
  *) echo "usage: wine-prefix.sh create|remove BUILD_DIR" >&2; exit 2 ;;
esac

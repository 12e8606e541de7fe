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
  WINEPREFIX="$root/prefix" HOME="$root/home" "$server" -k 2>/dev/null || true
  WINEPREFIX="$root/prefix" HOME="$root/home" "$server" -w 2>/dev/null || true
  rm -rf "$root"
  rm -f "$pathfile"
}

case "$command" in
  create)
    remove
    root=$(mktemp -d "${TMPDIR:-/tmp}/pellivor-wine.XXXXXX")
    mkdir -p "$root/home"
    printf '%s\n' "$root" > "$pathfile"
    export WINEPREFIX="$root/prefix" HOME="$root/home" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY 2>/dev/null || true
    # The server stays up for the whole run: each test's program then starts in a tenth of a
    # second instead of bringing the prefix up again.
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot --init >/dev/null 2>&1
    # wineboot returns before the prefix's registry is on disk; wait until it is.
    i=0
    while [ ! -s "$WINEPREFIX/system.reg" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    [ -s "$WINEPREFIX/system.reg" ] || { echo "wine-prefix: wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
    "$server" -p 2>/dev/null || true
    ;;
  remove) remove ;;
  *) echo "usage: wine-prefix.sh create|remove BUILD_DIR" >&2; exit 2 ;;
esac

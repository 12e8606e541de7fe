#!/bin/sh
# Runs a Windows program under wine in the test run's own wine prefix.
#   wine-run.sh BUILD_DIR PROGRAM.exe [ARGS...]
# The prefix and HOME are the temporary folder that the wine_prefix_setup test made and named in
# BUILD_DIR/wine-run.path (see cmake/Windows.cmake); nothing is ever read from or written to
# the real home or ~/.wine.
set -eu
build=$1
shift
pathfile="$build/wine-run.path"
if [ ! -s "$pathfile" ]; then
  echo "wine-run: no wine prefix; the test wine_prefix_setup makes it (ctest runs it first)" >&2
  exit 1
fi
root=$(cat "$pathfile")
# TMPDIR as the prefix's server has it, so that the program meets that server.
export WINEPREFIX="$root/prefix" HOME="$root/home" TMPDIR="$root/tmp" WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY 2>/dev/null || true
exec "${PELLIVOR_WINE:-/usr/lib/wine/wine64}" "$@"

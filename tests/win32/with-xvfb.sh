#!/bin/sh
# Runs a Windows program under wine on a private X server, in a wine prefix of its own, for the
# tests that show windows: with-xvfb.sh PROGRAM.exe [ARGS...]
# PELLIVOR_WINE_DPI (default 96) sets the screen's dots per inch in the prefix, on a screen large
# enough for the window at that scale.
# Wine's desktop belongs to the prefix and to the display it first met, so a prefix that other
# tests use without a display cannot show windows; this one is made for the run (HOME in the same
# temporary folder, never ~/.wine) and taken away after it. What the program prints is gathered
# in a file and shown when it has ended, since the prefix's desktop process would otherwise hold
# the test's output open.
set -u
wine=${PELLIVOR_WINE:-/usr/lib/wine/wine64}
server=${PELLIVOR_WINESERVER:-/usr/lib/wine/wineserver}
dpi=${PELLIVOR_WINE_DPI:-96}
root=$(mktemp -d "${TMPDIR:-/tmp}/pellivor-wine.XXXXXX")
mkdir -p "$root/home"
# Xvfb picks a free display itself and names it when it is ready: tests that start together
# never share one.
Xvfb -displayfd 3 -screen 0 "$((1280 * dpi / 96))x$((900 * dpi / 96))x24" -nolisten tcp \
  3>"$root/display" >/dev/null 2>&1 &
xvfb=$!
i=0
while [ ! -s "$root/display" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
n=$(cat "$root/display")
if [ -z "$n" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null
  rm -rf "$root"
  exit 1
fi
# Wine keeps its server's socket folder under TMPDIR: in this run's folder it goes with it.
mkdir -p "$root/tmp"
export WINEPREFIX="$root/prefix" HOME="$root/home" TMPDIR="$root/tmp" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=":$n"
unset WAYLAND_DISPLAY 2>/dev/null || true
cleanup() {
  "$server" -k 2>/dev/null
  "$server" -w 2>/dev/null
  kill "$xvfb" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
"$wine" wineboot --init >/dev/null 2>&1 </dev/null
if [ "$dpi" != 96 ]; then
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 </dev/null
  "$wine" reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' /v LogPixels \
    /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 </dev/null
  "$server" -w
fi
"$wine" "$@" >"$root/output" 2>&1 </dev/null
status=$?
cat "$root/output"
exit $status

#!/bin/bash
# Screenshots of the Windows window under wine: shoot.sh OUT.png SCALE MODE
#   SCALE 1 or 2 (the screen's dots per inch, 96 or 192); MODE as window_shot takes it.
# Each shot has a wine prefix of its own in a temporary folder (never ~/.wine).
set -eu
out=$1 scale=$2 mode=$3
here=$(cd "$(dirname "$0")" && pwd)
build=${PELLIVOR_WINDOWS_BUILD_DIR:-$here/../../build-windows}
shot=$(cd "$build/tests/win32" && pwd)/win32_window_shot.exe
root=$(mktemp -d "${TMPDIR:-/tmp}/pellivor-wine.XXXXXX")
trap 'WINEPREFIX="$root/prefix" TMPDIR="$root/tmp" /usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/tmp"
cat > "$root/run.sh" <<INNER
export WINEPREFIX="$root/prefix" HOME="$root/home" TMPDIR="$root/tmp" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
/usr/lib/wine/wine64 reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d $((96 * scale)) /f >/dev/null 2>&1
/usr/lib/wine/wine64 reg add 'HKLM\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts' /v LogPixels /t REG_DWORD /d $((96 * scale)) /f >/dev/null 2>&1
/usr/lib/wine/wineserver -w
cd "$root/home"
exec /usr/lib/wine/wine64 "$shot" "$mode"
INNER
/work/shared/tools/shoot "$out" "${PELLIVOR_SHOT_WAIT:-25}" bash "$root/run.sh"

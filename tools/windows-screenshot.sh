#!/usr/bin/env bash
# Makes the README's picture of the Windows dialog mid-upload: the dialog's
# Start test under Wine and Xvfb against a simulated loader carrying bytes at
# the line's real rate, on COM9 mapped to the loader's pseudo-terminal, with
# the window grabbed as the screen shows it at 40 %. Wine draws the title bar
# itself (there is no window manager on Xvfb).
#   tools/windows-screenshot.sh [WINDOWS-BUILD [LINUX-BUILD]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
linux=${2:-build-test}
out=$PWD/docs/windows-dialog.png
wine64=$(command -v /usr/lib/wine/wine64 || command -v wine64)
export WINEPREFIX=$PWD/$build/wine-screenshot WINEDEBUG=-all
if [ ! -d "$WINEPREFIX/drive_c" ]; then
  "$wine64" wineboot --init >/dev/null 2>&1
  wineserver -w
fi
"$wine64" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
wineserver -w
shot=$(mktemp -d)
trap 'rm -rf "$shot"' EXIT
UPLOAD_SCREENSHOT="Z:${shot//\//\\}\\dialog.bmp" xvfb-run -a -s "-screen 0 1024x768x24" \
  bash tests/comm32/win32/on_mapped_line.sh "$wine64" "$build/window_win32_tests.exe" \
  DialogOnMappedLine.StartLeavesTheImageInTheLoadersFlash COM9 "$linux/simloader" --flash-delay 50 --baud 115200
convert "$shot/dialog.bmp" "$out"
echo "$out"

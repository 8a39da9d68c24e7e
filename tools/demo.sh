#!/usr/bin/env bash
# Builds the uploader and the simulated loader, prepares a demo folder with a
# 983040-byte image and its simple.dat, starts the loader at 115200 bit/s on a
# pseudo-terminal and opens the uploader on it with COM1 mapped there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/deps.sh

cmake -S . -B build -G Ninja -DUPLOAD_TESTS=OFF -DUPLOAD_BENCHMARKS=OFF
cmake --build build -j "$(nproc)" --target upload simloader

demo="$root/demo"
mkdir -p "$demo"
if [[ ! -f "$demo/firmware.bin" ]]; then
  # Code-like bytes from a binary on this machine, then erased flash (0xFF).
  head -c 400000 "$(command -v cmake)" > "$demo/firmware.bin"
  head -c $((983040 - 400000)) /dev/zero | tr '\0' '\377' >> "$demo/firmware.bin"
fi
printf 'firmware.bin\r\n' > "$demo/simple.dat"

loader_log="$demo/simloader.log"
coproc LOADER { exec "$root/build/simloader" --baud 115200 --flash "$demo/flash.bin" "$@" 2>"$loader_log"; }
trap 'kill "$LOADER_PID" 2>/dev/null || true' EXIT
read -r -t 10 pty <&"${LOADER[0]}"
echo "simulated loader on $pty (log: $loader_log, flash: $demo/flash.bin)"

run_upload=("$root/build/upload" --port "COM1=$pty")
cd "$demo"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "no display: running under Xvfb (nothing will be visible)" >&2
  xvfb-run -a "${run_upload[@]}"
else
  "${run_upload[@]}"
fi
if cmp -s "$demo/firmware.bin" "$demo/flash.bin" 2>/dev/null; then
  echo "the loader's flash holds the image"
fi

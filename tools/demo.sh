#!/usr/bin/env bash
# Builds the uploader and the simulated loader, prepares a demo folder with a
# 983040-byte image and its simple.dat, starts the loader at 115200 bit/s on a
# pseudo-terminal and opens the uploader on it with COM1 mapped there. With no
# display, the same upload runs unattended (upload --batch) in the terminal.
# Arguments go to the loader; DEMO_BAUD=0 runs the loader unpaced;
# DEMO_BUILD=FOLDER uses the programs of a build folder made already (CI
# hands it the package's) instead of building its own in build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/deps.sh

build=${DEMO_BUILD:-build}
if [[ -z ${DEMO_BUILD:-} ]]; then
  cmake -S . -B build -G Ninja -DUPLOAD_TESTS=OFF -DUPLOAD_BENCHMARKS=OFF
fi
cmake --build "$build" -j "$(nproc)" --target upload simloader

demo="$root/demo"
mkdir -p "$demo"
if [[ ! -f "$demo/firmware.bin" ]]; then
  # Code-like bytes from a binary on this machine, then erased flash (0xFF).
  head -c 400000 "$(command -v cmake)" > "$demo/firmware.bin"
  head -c $((983040 - 400000)) /dev/zero | tr '\0' '\377' >> "$demo/firmware.bin"
fi
printf 'firmware.bin\r\n' > "$demo/simple.dat"

loader_log="$demo/simloader.log"
baud=${DEMO_BAUD:-115200}
pacing=()
[[ $baud != 0 ]] && pacing=(--baud "$baud")
rm -f "$demo/flash.bin"
coproc LOADER { exec "$root/$build/simloader" "${pacing[@]}" --flash "$demo/flash.bin" "$@" 2>"$loader_log"; }
trap 'kill "$LOADER_PID" 2>/dev/null || true' EXIT
read -r -t 10 pty <&"${LOADER[0]}"
echo "simulated loader on $pty (log: $loader_log, flash: $demo/flash.bin)"

run_upload=("$root/$build/upload" --port "COM1=$pty")
cd "$demo"
status=0
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "no display: the same upload unattended (upload --batch); the log follows" >&2
  "${run_upload[@]}" --batch || status=$?
  echo "upload --batch exited with $status (see upload --help for the statuses)" >&2
else
  "${run_upload[@]}" || status=$?
fi
if cmp -s "$demo/firmware.bin" "$demo/flash.bin" 2>/dev/null; then
  echo "the loader's flash holds the image ($demo/flash.bin)"
fi
exit "$status"

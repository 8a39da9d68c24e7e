#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64 (the core, LZSSDLL.DLL and
# their tests) in build-windows, or the folder given, and runs the tests
# through Wine in a Wine prefix of the build folder's own (the serial tests
# in another, where they map their COM ports).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
jobs=$(nproc)

# The serial tests run the simulated loader, a Linux program: a Linux build's
# (UPLOAD_SIMLOADER, else the Linux suite's), or they are skipped.
simloader=${UPLOAD_SIMLOADER:-$PWD/build-test/simloader}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUPLOAD_BENCHMARKS=OFF -DUPLOAD_SIMLOADER="$simloader"
cmake --build "$build" -j "$jobs"

export WINEPREFIX=$PWD/$build/wine WINEDEBUG=-all
# The prefix is made once (a few seconds); each test program then starts in
# a fraction of one.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 120 || status=$?
# Nothing of Wine's is left running after the tests.
wineserver -k 2>/dev/null || true
# Then the zip and setup.exe, in the build folder's package/, once the
# tests (the installer's among them) have passed.
if [ $status -eq 0 ]; then
  bash tools/windows-package.sh "$build"
fi
exit $status

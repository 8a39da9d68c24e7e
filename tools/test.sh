#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test; then cross-builds the Windows programs and runs their tests
# under Wine; then fuzzes the compressor round trip briefly; then builds
# the Debian package, validates it, installs it, runs it and removes it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

cmake -S . -B build-test -G Ninja -DUPLOAD_SANITIZE=ON -DUPLOAD_BENCHMARKS=OFF
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 300

# The Windows build, cross-built with mingw-w64, its tests under Wine.
bash tools/windows.sh build-windows

cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz --output-on-failure

bash tools/package.sh
bash tools/package-test.sh

# The README's first command as a newcomer over SSH runs it: no display, so
# the upload runs unattended; it must end 0 with the image in the flash file.
# It runs the package's programs, built just above, rather than building a
# third time.
DEMO_BAUD=0 DEMO_BUILD=build-pkg env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM bash tools/demo.sh
cmp demo/firmware.bin demo/flash.bin
echo "test.sh: the headless demo flashed the image"

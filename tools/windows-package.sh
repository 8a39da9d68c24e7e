#!/usr/bin/env bash
# Packs the Windows build (tools/windows.sh makes it) for Windows users:
#   simple-upload-VERSION-windows-x64.zip  the programs, LZSSDLL.DLL, README.txt and LICENSE.txt
#   simple-upload-VERSION-setup.exe        the same, installed by packaging/windows/simple-upload.nsi
# VERSION is the CMake project's. The simulated loader is a Linux program and
# stays out. Takes a couple of seconds; builds nothing.
#   tools/windows-package.sh [WINDOWS-BUILD [OUT]]   (OUT: WINDOWS-BUILD/package)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
out=${2:-$build/package}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "windows-package.sh: $build is no configured build (tools/windows.sh makes build-windows)" >&2
  exit 2
fi
programs=(simple-upload.exe simple-upload.com LZSSDLL.DLL)
for program in "${programs[@]}"; do
  if [ ! -f "$build/$program" ]; then
    echo "windows-package.sh: $build/$program is not built (tools/windows.sh builds it)" >&2
    exit 2
  fi
done
# The version resource of setup.exe wants four numbers.
IFS=. read -r -a parts <<<"$version"
while [ ${#parts[@]} -lt 4 ]; do parts+=(0); done
fileversion=$(IFS=.; echo "${parts[*]:0:4}")

name=simple-upload-$version
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/$name
rm -rf "$stage" "$out/$name-windows-x64.zip" "$out/$name-setup.exe"
mkdir -p "$stage"
# The build keeps debugging information; the package does not need it.
for program in "${programs[@]}"; do
  x86_64-w64-mingw32-strip -o "$stage/$program" "$build/$program"
done
# Notepad and every Windows editor read CRLF lines.
sed 's/\r*$/\r/' README.md >"$stage/README.txt"
sed 's/\r*$/\r/' LICENSE >"$stage/LICENSE.txt"

(cd "$out" && cmake -E tar cf "$name-windows-x64.zip" --format=zip "$name")
makensis -V2 -NOCD -DVERSION="$version" -DFILEVERSION="$fileversion" -DSTAGE="$stage" \
  -DOUTFILE="$out/$name-setup.exe" packaging/windows/simple-upload.nsi
rm -rf "$stage"
echo "$out/$name-windows-x64.zip"
echo "$out/$name-setup.exe"

#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12 (as root).
# Quiet and quick when everything is there already.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config
          qt6-base-dev qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
          googletest libgtest-dev libgmock-dev libbenchmark-dev
          libpq-dev poppler-utils
          clang libclang-rt-14-dev
          xvfb xauth gzip
          dpkg-dev file lintian desktop-file-utils appstream man-db
          g++-mingw-w64-x86-64-posix wine64 wine nsis)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]}; run this as root (sudo) to install them" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

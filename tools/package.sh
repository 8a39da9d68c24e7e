#!/usr/bin/env bash
# Builds the Debian package build-pkg/simple-upload_<version>_<arch>.deb: a
# release build of the uploader, the simulated loader and the compressor with
# Debian's hardening flags, then cpack. Then checks what the package holds:
# its dependencies, and the menu entry, the metainfo and the package itself
# with desktop-file-validate, appstreamcli and lintian where installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
build=build-pkg

# Debian's own compiler and linker flags (stack protector, fortify, full
# RELRO); no -g, as the package ships stripped programs.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Only the three programs the package holds are built, for cpack as well.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DUPLOAD_TESTS=OFF -DUPLOAD_BENCHMARKS=OFF -DUPLOAD_SANITIZE=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags"
cmake --build "$build" -j "$(nproc)" --target upload simloader LZSSDLL
rm -f "$build"/simple-upload_*.deb
(cd "$build" && cpack -G DEB)

debs=("$build"/simple-upload_*.deb)
deb=${debs[0]}
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Section Depends

# What apt brings in must be run-time libraries only, Qt's among them (the
# GUI library carries the X11 and offscreen platform plugins).
depends=$(dpkg-deb --field "$deb" Depends)
if grep -Eq -- '-dev\b' <<<"$depends" || ! grep -q 'libqt6gui6' <<<"$depends"; then
  echo "package.sh: unexpected dependencies: $depends" >&2
  exit 1
fi

# The validators check the files as the package ships them.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$unpacked"/usr/share/applications/*.desktop
  echo "desktop-file-validate: clean"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
fi
# Warnings fail too; the few that are meant are overridden, with the reason,
# in packaging/lintian-overrides.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb"
  echo "lintian: no errors, no warnings"
fi

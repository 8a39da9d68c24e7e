#!/bin/bash
# The Windows package as a user gets it: the zip's files, then setup.exe
# installed silently in a Wine prefix of its own (WINEPREFIX), the installed
# programs run, and the uninstaller run silently; TESTS.exe looks at the
# machine from inside after each step. Run it under xvfb-run: the installed
# window is opened and closed.
#
#   install_and_remove.sh WINE64 TESTS.exe SETUP.exe ZIP VERSION
set -u
wine64=$1 tests=$2 setup=$3 zip=$4 version=$5
: "${WINEPREFIX:?set WINEPREFIX to a prefix for the package tests alone}"
# No Wine chatter; and no menu entries or file associations made for the
# machine's own desktop from the Start-menu entry the installer writes.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d" UPLOAD_PACKAGE_VERSION=$version
wineserver=$(dirname "$(readlink -f "$wine64")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\SimpleUpload'
fail() { echo "install_and_remove.sh: $*" >&2; exit 1; }

# The server ends as soon as its last program has, so `wineserver -w` is
# the end of every program of a step: the uninstaller goes on in a copy of
# itself after the one started has returned. Every other step's program is
# over when wine64 returns.
wine() {
    "$wineserver" -p0 2>/dev/null
    "$wine64" "$@"
}
settle() { "$wineserver" -w; }

name=simple-upload-$version
expected=$(printf '%s\n' "$name/" "$name/LICENSE.txt" "$name/LZSSDLL.DLL" "$name/README.txt" \
    "$name/simple-upload.com" "$name/simple-upload.exe")
listed=$(cmake -E tar tf "$zip" | sort)
[ "$listed" = "$expected" ] || fail "the zip holds"$'\n'"$listed"$'\n'"rather than"$'\n'"$expected"
grep -q $'^## On Windows\r$' <(unzip -p "$zip" "$name/README.txt") || fail "the zip's README.txt has no CRLF section 'On Windows'"

if [ ! -d "$WINEPREFIX/drive_c" ]; then
    wine wineboot --init >/dev/null 2>&1
    settle
fi
# What an earlier run that stopped half-way left; then the prefix is shown clean.
rm -rf "$WINEPREFIX/drive_c/Program Files/Simple upload" \
    "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Simple upload.lnk"
wine reg delete "$key" /f >/dev/null 2>&1
wine "$tests" --gtest_filter='Removed.*' || fail "the prefix was not clean before installing"

wine "$setup" /S || fail "setup.exe /S ended $?"
wine "$tests" --gtest_filter='Installed.*' || fail "installed, the package is not as it should be"

# The uninstaller as Add/Remove Programs runs it unattended.
quiet=$(wine reg query "$key" /v QuietUninstallString | tr -d '\r' | sed -n 's/.*REG_SZ *"\(.*\)" \/S$/\1/p')
[ -n "$quiet" ] || fail "no QuietUninstallString"
wine "$quiet" /S || fail "the uninstaller /S ended $?"
settle
wine "$tests" --gtest_filter='Removed.*' || fail "uninstalled, something is left"
settle

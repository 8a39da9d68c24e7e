#!/bin/bash
# Runs tests of the Windows serial component under Wine, on a COM port this
# script maps to the simulated loader's pseudo-terminal in its own Wine
# prefix, and on nothing else.
#
#   on_mapped_line.sh WINE64 TESTS.exe FILTER COMn|auto none
#   on_mapped_line.sh WINE64 TESTS.exe FILTER COMn SIMLOADER [loader options...]
#
# With `none` no line is made and the port must map to nothing. WINEPREFIX names
# the prefix (made here on first use). Exits 77 (skipped) without a loader.
set -u
wine64=$1 tests=$2 filter=$3 com=$4 loader=$5
shift 5
: "${WINEPREFIX:?set WINEPREFIX to the tests own prefix}"
export WINEPREFIX WINEDEBUG=-all
wineserver=$(dirname "$(readlink -f "$wine64")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
ports='HKLM\Software\Wine\Ports'

# Wine gives COM1, COM2, ... to each /dev/ttyS0.., /dev/ttyUSB0.. and
# /dev/ttyACM0.. there is, in that order, passing over the ports its
# registry maps: `auto` is the first port from COM20 on that it can give
# none of those (nor COM9).
if [ "$com" = auto ] && [ "$loader" = none ]; then
    present() { local n=0; while [ -e "${1}$n" ]; do n=$((n + 1)); done; echo $n; }
    machine=$(($(present /dev/ttyS) + $(present /dev/ttyUSB) + $(present /dev/ttyACM) + 1))
    n=$((machine + 1 > 20 ? machine + 1 : 20))
    [ $n -le 255 ] || { echo "this machine has too many serial ports for a free COM port" >&2; exit 2; }
    com=COM$n
fi
case $com in
COM9 | COM1[0-9] | COM20) ;;
COM[2-9][0-9] | COM1[0-9][0-9] | COM2[0-5][0-9]) [ "$loader" = none ] || com=bad ;;
*) com=bad ;;
esac
if [ "$com" = bad ]; then
    echo "on_mapped_line.sh: $4 is none of the tests' ports (a line: COM9..COM20; no line: COM9 and up)" >&2
    exit 2
fi

# Wine with a server that ends as soon as its last program has (not seconds
# later), so the next start, which maps the ports afresh, comes at once. Its
# standard error is none of the test's: it lists its objects there when the
# loader's end of a line closes.
wine() {
    "$wineserver" -p0 2>/dev/null
    "$wine64" "$@"
}
if [ ! -d "$WINEPREFIX/drive_c" ]; then
    wine wineboot --init >/dev/null 2>&1
    "$wineserver" -w
fi

link=$WINEPREFIX/dosdevices/${com,,}

folder=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    [ -n "$pty" ] && wine reg delete "$ports" /v "$com" /f >/dev/null 2>&1
    rm -rf "$folder"
}
trap cleanup EXIT

pty=
if [ "$loader" != none ]; then
    [ -x "$loader" ] || { echo "no simulated loader at '$loader'" >&2; exit 77; }
    "$loader" --flash "$folder/flash.bin" --host-timeout 60000 "$@" >"$folder/pty" 2>"$folder/loader.log" &
    pid=$!
    for _ in $(seq 100); do
        pty=$(head -n 1 "$folder/pty" 2>/dev/null)
        [ -n "$pty" ] && break
        sleep 0.1
    done
    # Only ever a pseudo-terminal: never one of the machine's serial ports.
    if ! [[ $pty =~ ^/dev/pts/[0-9]+$ ]]; then
        echo "the loader gave no pseudo-terminal ('$pty')" >&2
        exit 1
    fi
    wine reg add "$ports" /v "$com" /t REG_SZ /d "$pty" /f >/dev/null 2>&1
else
    # Whatever an earlier run left: the port maps to nothing.
    wine reg delete "$ports" /v "$com" /f >/dev/null 2>&1
fi
# Wine maps its ports as it starts: the next start takes the new mapping.
"$wineserver" -w

# The mapping as Wine reads it back, and the port's link once Wine has started.
mapped=$(wine reg query "$ports" /v "$com" 2>/dev/null | tr -d '\r' |
    awk -v com="$com" '$1 == com && $2 == "REG_SZ" { print $3 }')
if [ "$mapped" != "$pty" ]; then
    echo "$com maps to '$mapped', not to the test's line '$pty': not running" >&2
    exit 1
fi
if [ -n "$pty" ] && [ "$(readlink "$link")" != "$pty" ]; then
    echo "$link points to '$(readlink "$link")', not to '$pty': not running" >&2
    exit 1
fi
if [ -z "$pty" ] && [ -e "$link" -o -L "$link" ]; then
    echo "$link exists ('$(readlink "$link")'): not running" >&2
    exit 1
fi

UPLOAD_TEST_COM=$com UPLOAD_TEST_PTY=$pty UPLOAD_TEST_FOLDER=$folder \
    wine "$tests" --gtest_filter="$filter"
status=$?
[ $status -ne 0 ] && [ -s "$folder/loader.log" ] && { echo "--- loader's log:"; tail -n 20 "$folder/loader.log"; }
exit $status

#!/usr/bin/env bash
# Holds the rooms that are plain C++ (the numbers, the compressor) to it: a
# program that takes them in takes in no Qt. Three ways in, each looked at:
#   --links TARGET 'A;B'  what the target links (CMake's LINK_LIBRARIES): only
#                         other targets held here, or what --allow names;
#   --room DIR            every header and source there, preprocessed with the
#                         rooms held here alone on the include path, finds every
#                         header it includes (so none is Qt's), and none under a
#                         Qt folder;
#   --library FILE        the built archive or shared library needs no Qt symbol.
# --cxx and --nm name the compiler and nm the build uses. Says each fault, then
# a last line naming the kinds found ("failed: links headers symbols"), and
# exits 1; exits 0 when all hold.
set -u

cxx=c++
nm=nm
targets=()
links=()
rooms=()
libraries=()
allowed=()
while [ $# -gt 0 ]; do
    case "$1" in
    --cxx) cxx=$2; shift 2 ;;
    --nm) nm=$2; shift 2 ;;
    --links) targets+=("$2"); links+=("$3"); shift 3 ;;
    --room) rooms+=("$2"); shift 2 ;;
    --library) libraries+=("$2"); shift 2 ;;
    --allow) allowed+=("$2"); shift 2 ;;
    *) echo "qt-free-check: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ ${#targets[@]} -eq 0 ] && [ ${#rooms[@]} -eq 0 ] && [ ${#libraries[@]} -eq 0 ]; then
    echo "qt-free-check: nothing to check" >&2
    exit 2
fi

failed=()
fault() {
    echo "qt-free-check: $2"
    case " ${failed[*]-} " in *" $1 "*) ;; *) failed+=("$1") ;; esac
}

# Links: each entry one of the held targets or allowed, so nothing brings Qt
# in from behind another target's name.
for i in "${!targets[@]}"; do
    IFS=';' read -r -a entries <<<"${links[$i]}"
    for entry in "${entries[@]}"; do
        [ -z "$entry" ] && continue
        ok=no
        for known in "${targets[@]}" "${allowed[@]}"; do
            [ "$entry" = "$known" ] && ok=yes
        done
        if [ $ok = no ]; then
            fault links "${targets[$i]} links $entry, which is not one of the Qt-free targets"
        fi
    done
done

# Headers: the rooms' own, the standard library's and the system's only.
qt_path='/(qt[0-9]*|Qt[A-Za-z0-9]*)/'
includes=()
for room in "${rooms[@]}"; do
    includes+=("-I$room")
done
# A room's platform files build only for their own platform: the other one's
# headers (windows.h, unistd.h) are not there to be found.
case "$("$cxx" -dumpmachine 2>/dev/null)" in
*mingw* | *windows*) other_platform='Posix.cpp' ;;
*) other_platform='Win32.cpp' ;;
esac
for room in "${rooms[@]}"; do
    shopt -s nullglob
    files=()
    for file in "$room"/*.h "$room"/*.cpp; do
        case "$file" in *"$other_platform") ;; *) files+=("$file") ;; esac
    done
    shopt -u nullglob
    if [ ${#files[@]} -eq 0 ]; then
        fault headers "$room holds no header or source"
        continue
    fi
    for file in "${files[@]}"; do
        if ! deps=$("$cxx" -std=c++17 -x c++ -M "${includes[@]}" "$file" 2>&1); then
            fault headers "$file needs a header from outside the rooms held here and the standard library:"
            echo "$deps" | grep -m 3 -E 'fatal error|error:' | sed 's/^/    /'
            continue
        fi
        if echo "$deps" | tr ' \\' '\n\n' | grep -q -E "$qt_path"; then
            fault headers "$file includes Qt's headers: $(echo "$deps" | tr ' \\' '\n\n' | grep -m 1 -E "$qt_path")"
        fi
    done
done

# Symbols: none of Qt's classes (QString...), functions (qFree, qt_assert...)
# or versioned names (@Qt_6).
qt_symbol='(^|[^A-Za-z0-9_])(Q[A-Z][A-Za-z0-9_]*|q[A-Z][A-Za-z0-9_]*|qt_[A-Za-z0-9_]+)|@+Qt_[0-9]'
for library in "${libraries[@]}"; do
    dynamic=()
    case "$library" in *.so | *.so.*) dynamic=(-D) ;; esac
    if ! undefined=$("$nm" -C "${dynamic[@]}" --undefined-only "$library" 2>&1); then
        fault symbols "$library cannot be read: $undefined"
        continue
    fi
    qt=$(echo "$undefined" | grep -E "$qt_symbol" | sed -E 's/^ *U +//')
    if [ -n "$qt" ]; then
        fault symbols "$library needs Qt: $(echo "$qt" | head -n 3 | paste -s -d ';' | sed 's/;/; /g')"
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "qt-free-check: failed: ${failed[*]}"
    exit 1
fi
echo "qt-free-check: ${#targets[@]} targets, ${#rooms[@]} rooms and ${#libraries[@]} libraries without Qt"

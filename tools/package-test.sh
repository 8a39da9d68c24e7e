#!/usr/bin/env bash
# Installs the package tools/package.sh built the way an operator does (apt,
# which fetches its dependencies), runs the installed programs without a
# display, and removes the package again. As root; any failure ends the
# script with a line that says what failed, after the package is removed.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "package-test.sh: FAILED: $*" >&2
  exit 1
}
[[ $(id -u) -eq 0 ]] || fail "installing a package needs root"
shopt -s nullglob
debs=("$PWD"/build-pkg/simple-upload_*.deb)
((${#debs[@]} == 1)) || fail "expected one build-pkg/simple-upload_*.deb (tools/package.sh builds it), found ${#debs[@]}"

# The package's own folder for the compressor library.
private=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/simple-upload
export DEBIAN_FRONTEND=noninteractive
remove() {
  apt-get purge -y -qq simple-upload >/dev/null || echo "package-test.sh: FAILED: removing simple-upload" >&2
}
trap remove EXIT
# --reinstall: the same version left by an earlier run is replaced by this build.
apt-get install -y -qq --reinstall "${debs[0]}" || fail "apt could not install ${debs[0]}"

# As from a menu or a terminal: no display, no library path of the build's.
installed() { env -u DISPLAY -u WAYLAND_DISPLAY -u LD_LIBRARY_PATH "$@"; }
[[ $(command -v simple-upload) == /usr/bin/simple-upload ]] || fail "simple-upload is not /usr/bin/simple-upload"
# The uploader's starter loads the program from the private folder once it
# runs (--help below shows that it does); the program loads the compressor.
! installed ldd /usr/bin/simple-upload | grep 'not found' || fail "the uploader's starter misses the libraries above"
# The program loads its GUI half from beside it for the window, the gang view
# and the shift report, and the database client when a database is named.
for half in simple-upload-program simple-upload-gui; do
  libraries=$(installed ldd "$private/$half.so")
  ! grep 'not found' <<<"$libraries" || fail "$half.so misses the libraries above"
  compressor=$(awk '$1 == "libLZSSDLL.so" { print $3 }' <<<"$libraries")
  [[ $(realpath -e "$compressor") == "$private/libLZSSDLL.so" ]] \
    || fail "$half.so loads the compressor from '$compressor', not from $private"
done
! grep -E 'libQt6(Gui|Widgets|Charts)' <<<"$(installed ldd "$private/simple-upload-program.so")" \
  || fail "the program the starter loads links Qt's GUI libraries"
dpkg-query -W -f='${Depends}' simple-upload | grep -qE '(^|, )libpq5( |,|$)' \
  || fail "the package does not depend on the database client (libpq5)"
ls /usr/lib/*/libpq.so.5 >/dev/null 2>&1 || fail "the database client libpq.so.5 is not installed"

# The manual pages, compressed as Debian keeps them, and found by man.
for page in simple-upload simple-upload-simloader; do
  file=/usr/share/man/man1/$page.1.gz
  [[ -f $file ]] || fail "$file is not installed"
  gzip -t "$file" || fail "$file is not a whole gzip file"
  if command -v man >/dev/null; then
    [[ $(man -w "$page" 2>/dev/null) == "$file" ]] || fail "man $page does not find $file"
  fi
done

# The licence, in Debian's machine-readable form, and in the metainfo.
doc=/usr/share/doc/simple-upload
grep -q '^Format: .*/copyright-format/1.0/' "$doc/copyright" || fail "$doc/copyright is not machine-readable"
grep -q '^License: Expat' "$doc/copyright" && grep -q 'Permission is hereby granted, free of charge' "$doc/copyright" \
  || fail "$doc/copyright does not give the MIT (Expat) licence"
grep -q '<project_license>MIT</project_license>' /usr/share/metainfo/local.simpleupload.SimpleUpload.metainfo.xml \
  || fail "the metainfo names no project licence"

# Every relative link of the installed pages leads to an installed file.
links=0
while IFS= read -r page; do
  while IFS= read -r target; do
    target=${target%%#*}
    [[ -z $target || $target == *:* ]] && continue
    [[ -e $(dirname "$page")/$target ]] || fail "$page links to $target, which is not installed"
    links=$((links + 1))
  done < <(grep -oE '\]\([^)]+\)' "$page" | sed -E 's/^\]\(//; s/\)$//; s/ .*//')
done < <(find "$doc" -name '*.md')
((links >= 3)) || fail "found $links relative links in $doc, expected the README's three at least"

help=$(installed simple-upload --help) || fail "simple-upload --help exited with $?"
grep -q '^Usage: simple-upload' <<<"$help" || fail "simple-upload --help printed no usage line: $help"
installed simple-upload-simloader --help >/dev/null || fail "simple-upload-simloader --help exited with $?"

# One whole unattended upload, installed uploader against installed loader,
# started outside the job's folder and pointed at it.
work=$(mktemp -d)
loader_pid=
cleanup() {
  [[ -n $loader_pid ]] && kill "$loader_pid" 2>/dev/null
  rm -rf "$work"
  remove
}
trap cleanup EXIT
mkdir "$work/job"
head -c 20000 <(yes 'code of the test image 0123456789') > "$work/job/fw.bin"
head -c $((983040 - 20000)) /dev/zero | tr '\0' '\377' >> "$work/job/fw.bin"
printf 'fw.bin\r\n' > "$work/job/simple.dat"
exec {pty_fd}< <(exec simple-upload-simloader --flash-delay 0 --flash "$work/flash.bin" 2>"$work/loader.log")
loader_pid=$!
read -r -t 10 -u "$pty_fd" pty || fail "the installed loader printed no pseudo-terminal: $(cat "$work/loader.log")"
(cd / && installed simple-upload --batch --poll-ms 1 --port "COM1=$pty" --journal "$work/runs.csv" "$work/job" \
  >"$work/out.txt" 2>"$work/err.txt") || fail "simple-upload --batch exited with $?: $(cat "$work/err.txt")"
[[ $(tail -n 1 "$work/out.txt") == "success download" ]] || fail "the batch run did not end in success: $(cat "$work/out.txt")"
cmp -s "$work/job/fw.bin" "$work/flash.bin" || fail "the loader's flash does not hold the image"
# The shift report of that run, by the installed GUI half.
installed simple-upload --report "$work/runs.csv" -o "$work/report.csv" 2>"$work/err.txt" \
  || fail "simple-upload --report exited with $?: $(cat "$work/err.txt")"
grep -q "fw.bin" "$work/report.csv" || fail "the shift report does not name the run's image: $(cat "$work/report.csv")"
kill "$loader_pid" 2>/dev/null
loader_pid=
rm -rf "$work"

trap - EXIT
remove
[[ ! -e /usr/bin/simple-upload && ! -e $private ]] \
  || fail "files of simple-upload remain after removal"
echo "package-test.sh: installed, ran and removed simple-upload"

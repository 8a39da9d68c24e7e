#!/usr/bin/env bash
# man_page_test.sh PROGRAM PAGE: every option PROGRAM --help lists appears in
# the manual page source PAGE, and man reads the page without a warning.
set -euo pipefail
program=$1
page=$2

help=$("$program" --help)
# Qt's help gives each option a line of its own that starts with two blanks
# and a dash; the names end where two blanks start the description.
mapfile -t options < <(grep -E '^  -' <<<"$help" | sed -E 's/^ +//; s/ {2,}.*$//; s/<[^>]*>//g' |
  grep -oE -- '--?[A-Za-z0-9][A-Za-z0-9-]*')
((${#options[@]} > 0)) || { echo "no options found in $program --help" >&2; exit 1; }

# The page as it reads: \- is a dash, font changes are no text.
text=$(sed -E 's/\\-/-/g; s/\\f([BIRP]|\(..)//g' "$page")
missing=()
for option in "${options[@]}"; do
  grep -qE -- "(^|[^A-Za-z0-9-])${option}([^A-Za-z0-9-]|$)" <<<"$text" || missing+=("$option")
done
if ((${#missing[@]} > 0)); then
  echo "$page does not mention: ${missing[*]}" >&2
  exit 1
fi
echo "$page mentions all ${#options[@]} options: ${options[*]}"

if command -v man >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [[ -n $warnings ]]; then
    echo "man warns about $page:" >&2
    echo "$warnings" >&2
    exit 1
  fi
fi

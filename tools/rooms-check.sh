#!/usr/bin/env bash
# Holds the rooms to their order: a room's library may use only what it
# links, directly or through what those link. Every symbol a room's archive
# needs that some room defines must come from the room itself or from a
# room below it; a call upward (or across) fails here even where the final
# program would link. Reads the lists the build writes to BUILD/rooms/.
set -euo pipefail
build=${1:?usage: rooms-check.sh BUILD_FOLDER}
cd "$build/rooms"
declare -A archive deps
for f in *.txt; do
  t=${f%.txt}
  { read -r a; read -r d; } <"$f"
  archive[$t]=$a
  deps[$t]=$(tr ';' '\n' <<<"$d" | sed -E 's/^\$<LINK_ONLY:(.*)>$/\1/' | grep -v '^$' || true)
done
# Which room defines each symbol.
owners=$(mktemp)
trap 'rm -f "$owners"' EXIT
for t in "${!archive[@]}"; do
  [[ ${archive[$t]} == - ]] && continue
  nm --defined-only -g "${archive[$t]}" 2>/dev/null | awk -v t="$t" 'NF >= 3 && $2 ~ /^[TDBR]$/ {print $3, t}'
done | sort -u >"$owners"
closure() {
  local seen=" $1 " queue=("$1") t d
  while ((${#queue[@]})); do
    t=${queue[0]}; queue=("${queue[@]:1}")
    for d in ${deps[$t]:-}; do
      [[ -n ${archive[$d]:-} && $seen != *" $d "* ]] || continue  # not a room, or seen
      seen+="$d "; queue+=("$d")
    done
  done
  echo "$seen"
}
status=0
for t in "${!archive[@]}"; do
  [[ ${archive[$t]} == - ]] && continue
  allowed=$(closure "$t")
  while read -r sym owner; do
    [[ $allowed == *" $owner "* ]] && continue
    echo "rooms-check: $t uses $(c++filt "$sym") from $owner, which it does not link" >&2
    status=1
  done < <(nm -u "${archive[$t]}" 2>/dev/null | awk '{print $NF}' | sort -u | join - "$owners")
done
((status == 0)) && echo "rooms-check: ${#archive[@]} rooms, each uses only rooms it links"
exit $status

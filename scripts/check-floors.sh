#!/usr/bin/env bash
# Reads every quoted #include under src/ against the floor list and prints each one that reaches a
# folder above the including file's own floor; then prints every two modules (a header and its
# source, foo.h and foo.cpp) that include each other, whichever of their files does it (the header
# one way, the source the other counts). Exits 1 when there is any. Floors, top to bottom (one line
# each; folders on one line are the same floor and may include each other):
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
floors=(
  "app"
  "commands"
  "agent overlay"
  "pet"
  "cats social update"
  "settings i18n process input assets"
  "platform"
  "core"
)
declare -A rank
for i in "${!floors[@]}"; do
  for f in ${floors[$i]}; do rank[$f]=$i; done
done
bad=0
cd "$here/src"
while IFS= read -r file; do
  top=${file%%/*}
  [ "$top" = "$file" ] && continue  # main.cpp stands above every floor
  own=${rank[$top]:-}
  if [ -z "$own" ]; then
    echo "$file: folder '$top' is not on the floor list" >&2; bad=1; continue
  fi
  while IFS= read -r line; do
    inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
    dir=${inc%%/*}
    [ "$dir" = "$inc" ] && continue
    other=${rank[$dir]:-}
    [ -z "$other" ] && continue
    if [ "$other" -lt "$own" ]; then
      echo "$file includes $inc (floor '$dir' is above '$top')"; bad=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's#^\./##' | sort)

# Modules that include each other: one edge per (module, included module), from any of its files.
cycles=$(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' --include='*.h' --include='*.cpp' . |
  sed -E 's#^\./##; s#:[[:space:]]*\#[[:space:]]*include[[:space:]]*"([^"]+)".*# \1#' |
  awk '{ a = $1; sub(/\.(h|cpp)$/, "", a); b = $2; sub(/\.(h|cpp)$/, "", b)
         if (a != b && !((a SUBSEP b) in why)) why[a, b] = $1 " includes " $2 }
       END { for (k in why) { split(k, m, SUBSEP)
               if (m[1] < m[2] && ((m[2] SUBSEP m[1]) in why))
                 print m[1] " and " m[2] " include each other: " why[k] "; " why[m[2], m[1]] } }' | sort)
if [ -n "$cycles" ]; then
  echo "$cycles"; bad=1
fi
exit $bad

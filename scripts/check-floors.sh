#!/usr/bin/env bash
# Reads every quoted #include under src/ against the floor list and prints each one that reaches a
# folder above the including file's own floor. Exits 1 when there is any. Floors, top to bottom
# (one line each; folders on one line are the same floor and may include each other):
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
exit $bad

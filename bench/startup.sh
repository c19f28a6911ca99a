#!/usr/bin/env bash
# Whole-process start-up cost of the command-line modes agents spawn: `pimbrel --mcp` with an
# empty standard input (it exits at once) against a plain executable, so the figure shows what
# the program adds over process creation itself. Not part of the test run.
# Usage: bench/startup.sh <build-dir> [runs]
set -euo pipefail
build=$(cd "${1:?usage: startup.sh <build-dir> [runs]}" && pwd)
runs=${2:-200}
exe="$build/bin/pimbrel"
[ -x "$exe" ] || { echo "startup.sh: no $exe (build the pimbrel target first)" >&2; exit 1; }
plain=/bin/true

# Stores the mode may touch go to a scratch profile, never the user's.
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
export TOVUNA_PROFILE_DIR="$profile"

if command -v hyperfine >/dev/null 2>&1; then
  if hyperfine --help | grep -q -- '--input'; then
    hyperfine --warmup 10 --runs "$runs" -N --input /dev/null \
      --command-name "plain ($plain)" "$plain" \
      --command-name "pimbrel --mcp" "$exe --mcp"
  else
    # Older hyperfine (1.15) has no --input; it gives each command an empty standard input of its
    # own (a `cat` run under it ends at once even when hyperfine's input stays open).
    hyperfine --warmup 10 --runs "$runs" -N \
      --command-name "plain ($plain)" "$plain" \
      --command-name "pimbrel --mcp" "$exe --mcp"
  fi
  exit $?
fi

# Without hyperfine: the mean and the fastest of N back-to-back runs, in milliseconds.
measure() {
  local total=0 best="" start end took
  for ((i = 0; i < 10; i++)); do "$@" </dev/null >/dev/null 2>&1 || true; done
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" </dev/null >/dev/null 2>&1 || true
    end=$(date +%s%N)
    took=$((end - start))
    total=$((total + took))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  awk -v name="$1 ${2:-}" -v t="$total" -v n="$runs" -v b="$best" \
    'BEGIN { printf "%-40s mean %7.2f ms   fastest %7.2f ms   (%d runs)\n", name, t / n / 1e6, b / 1e6, n }'
}
measure "$plain"
measure "$exe" --mcp

#!/usr/bin/env bash
# Page tests: the built pages in Debian's chromium through playwright-core.
# Usage: tests/web/run.sh <build-dir>   (the pages are read from <build-dir>/web-dist)
# Prints one line per test and, last, "SUITE-RESULT <passed> <failed>".
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: tests/web/run.sh <build-dir>}
dist="$(cd "$build" 2>/dev/null && pwd)/web-dist"
if [ ! -f "$dist/index.html" ]; then
  echo "[web-tests] no built pages in $dist (build the pimbrel target first)" >&2
  echo "SUITE-RESULT 0 1"
  exit 1
fi
if [ -z "${PIMBREL_BUILT_NOW:-}" ] && ! "$here/../../scripts/check-build-current.sh" "$build"; then
  echo "[web-tests] $build is older than its sources (above): the pages tested would be the old ones" >&2
  echo "SUITE-RESULT 0 1"
  exit 1
fi
shift
exec node "$here/run.mjs" --dist "$dist" "$@"

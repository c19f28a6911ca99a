#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite headless: the C++ unit tests,
# the integration tests on real processes and sockets, the page tests in chromium and the
# end-to-end tests of the real program under Xvfb. Ends with one line "N passed, N failed".
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${PIMBREL_BUILD_DIR:-$here/build}
if ! "$here/scripts/install-deps.sh" || ! "$here/scripts/build.sh"; then
  echo "0 passed, 1 failed"
  exit 1
fi

# Built just now: the suites need not check that the build is current (a landing in this tree
# during the run would otherwise stop them).
export PIMBREL_BUILT_NOW=1
passed=0
failed=0
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# The floor check: no file under src/ includes a folder above its own floor, and no two modules
# include each other. One counted suite.
if "$here/scripts/check-floors.sh"; then
  echo "[test] floors: every include stays on its floor or below, no two modules include each other"
  passed=$((passed + 1))
else
  echo "[test] floors: the includes above cross a floor or tie two modules together" >&2
  failed=$((failed + 1))
fi

# The pages' floor check: no module under web/src imports a folder above its own floor, and no two
# folders import each other. One counted suite.
if node "$here/scripts/check-web-floors.mjs"; then
  echo "[test] web floors: every import stays on its floor or below, no two folders import each other"
  passed=$((passed + 1))
else
  echo "[test] web floors: the imports above cross a floor or tie two folders together" >&2
  failed=$((failed + 1))
fi

# The end-to-end cases' imports of each other: every name one case takes from another exists there,
# read from the files before the half-hour suite would reach the case. One counted suite.
if python3 "$here/scripts/check-e2e-imports.py"; then
  echo "[test] e2e imports: every name a case imports from another case is defined there"
  passed=$((passed + 1))
else
  echo "[test] e2e imports: the names above are imported from a case that has none" >&2
  failed=$((failed + 1))
fi

# C++ suites (unit and integration), through CTest with JUnit output for the counts.
(cd "$build" && ctest --output-on-failure --parallel "${PIMBREL_JOBS:-$(nproc)}" --output-junit "$results/ctest.xml") || true
if [ -f "$results/ctest.xml" ]; then
  t=$(grep -o 'tests="[0-9]*"' "$results/ctest.xml" | head -1 | grep -o '[0-9]*')
  f=$(grep -o 'failures="[0-9]*"' "$results/ctest.xml" | head -1 | grep -o '[0-9]*')
  s=$(grep -o 'skipped="[0-9]*"' "$results/ctest.xml" | head -1 | grep -o '[0-9]*')
  passed=$((passed + ${t:-0} - ${f:-0} - ${s:-0}))
  failed=$((failed + ${f:-0}))
else
  failed=$((failed + 1))
fi

# Page, end-to-end and fuzz suites each print "SUITE-RESULT <passed> <failed>" as their last line.
for suite in "$here"/tests/web/run.sh "$here"/tests/web/pet.sh "$here"/tests/e2e/run.sh "$here"/tests/fuzz/run.sh; do
  [ -x "$suite" ] || continue
  "$suite" "$build" 2>&1 | tee "$results/suite.out"
  out=$(grep '^SUITE-RESULT' "$results/suite.out" | tail -1)
  if [ -z "$out" ]; then
    echo "[test] $suite gave no result line" >&2
    failed=$((failed + 1))
    continue
  fi
  passed=$((passed + $(echo "$out" | awk '{print $2}')))
  failed=$((failed + $(echo "$out" | awk '{print $3}')))
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Configures and builds into build/ (parallel). Extra arguments go to cmake.
# PIMBREL_TESTS=OFF / PIMBREL_BENCH=OFF leave the tests and benchmarks out of the build (both on
# unless said); PIMBREL_TARGETS builds only the named targets; PIMBREL_JOBS caps the parallel jobs
# (all cores unless said).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${PIMBREL_BUILD_DIR:-$here/build}
# Warnings fail the build here as they do in CI; PIMBREL_WERROR=OFF lets them pass for a try-out.
werror=${PIMBREL_WERROR:-ON}
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$here" -B "$build" -G Ninja -DPIMBREL_WERROR=$werror \
  -DPIMBREL_TESTS="${PIMBREL_TESTS:-ON}" -DPIMBREL_BENCH="${PIMBREL_BENCH:-ON}" "$@" >/dev/null
targets=()
for t in ${PIMBREL_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" --parallel "${PIMBREL_JOBS:-$(nproc)}" "${targets[@]}"

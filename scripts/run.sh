#!/usr/bin/env bash
# Installs what building and running need, builds the program alone (no tests, no benchmarks)
# and starts the pet on the current X display. Arguments go to pimbrel.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${PIMBREL_BUILD_DIR:-$here/build}
say() { echo "[run] $*" >&2; }

say "checking the packages the build needs (apt-get and npm install only what is missing)"
"$here/scripts/install-deps.sh" --run
say "building pimbrel into $build (the first build takes a few minutes)"
mkdir -p "$build"
PIMBREL_TESTS=OFF PIMBREL_BENCH=OFF PIMBREL_TARGETS=pimbrel "$here/scripts/build.sh" >"$build/run-build.log" 2>&1 || {
  tail -40 "$build/run-build.log" >&2
  say "the build failed; the whole output is in $build/run-build.log"
  exit 1
}
if [ -z "${DISPLAY:-}" ]; then
  say "no X display (\$DISPLAY is empty): the pet needs an X11 session"
  exit 1
fi
say "starting the pet on display $DISPLAY (settings in ${TOVUNA_PROFILE_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/tovuna-pet}); Ctrl+C or the tray's Quit ends it"
exec "$build/bin/pimbrel" "$@"

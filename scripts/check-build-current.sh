#!/usr/bin/env bash
# Whether a build folder holds a build of its source tree as the tree stands now. A suite run on
# a folder built before the sources changed (a build folder left behind in another checkout, or
# sources edited or merged since the last build) tests an older program and reports its faults as
# today's. Usage: scripts/check-build-current.sh <build-dir>. Exits 1, naming a changed source,
# when a file the program is built from is newer than everything the build made last; 0 when the
# build is current or is not a build this script knows how to read.
set -uo pipefail
build=${1:?usage: check-build-current.sh <build-dir>}
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null)
[ -n "$src" ] && [ -d "$src" ] || exit 0

# The build's last outputs: the program, its desktop libraries and the built pages' stamp (the pages
# are rebuilt without the program being relinked when their bytes come out the same).
newest=""
for f in "$build/bin/pimbrel" "$build/lib/libpimbrel_desktop.so" "$build/lib/libpimbrel_desktop_e2e.so" "$build/web-dist/.stamp"; do
  if [ -e "$f" ] && { [ -z "$newest" ] || [ "$f" -nt "$newest" ]; }; then newest=$f; fi
done
[ -n "$newest" ] || exit 0

# What the program is built from (the pages' inputs as cmake/web.cmake lists them).
cd "$src" || exit 0
changed=$(find src cmake CMakeLists.txt scripts/embed-assets.mjs web/src web/locales web/media web/public \
  -maxdepth 0 -print 2>/dev/null | xargs -r -I{} find {} -type f -newer "$newest" -print -quit 2>/dev/null | head -n1)
[ -n "$changed" ] || changed=$(find web -maxdepth 1 -type f \( -name '*.html' -o -name '*.mjs' \) -newer "$newest" -print -quit 2>/dev/null)
if [ -n "$changed" ]; then
  echo "$build is older than its sources: $src/$changed changed after $(basename "$newest") was made; build first (scripts/build.sh)" >&2
  exit 1
fi
exit 0

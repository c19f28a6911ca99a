#!/usr/bin/env bash
# End-to-end suite: the real program on its own X server (Xvfb with Composite), a window manager
# (openbox) and a compositor (xcompmgr), checked from outside with the X tools. Cleans up every
# process it starts. Usage: tests/e2e/run.sh <build-dir> [case-file ...] (all case files when none
# is named); last line "SUITE-RESULT <passed> <failed>".
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh <build-dir> [case-file ...]}" && pwd)
shift
case_files=("$@")
[ ${#case_files[@]} -gt 0 ] || case_files=("$here/driver.py" "$here/single_instance.py" "$here/tray.py" "$here/wardrobe.py"
  "$here/pet_window.py" "$here/display_watch.py" "$here/host_windows.py" "$here/obs_overlay.py" "$here/pet_page.py" "$here/pet_treat.py"
  "$here/settings_file.py" "$here/settings_writers.py" "$here/panel.py" "$here/wardrobe_codes.py" "$here/file_drop.py" "$here/privacy.py"
  "$here/fullscreen_yield.py" "$here/presentation.py" "$here/session_power.py" "$here/game.py" "$here/toolbox.py"
  "$here/pdf_workshop.py"
  "$here/image_studio.py" "$here/hotkeys.py" "$here/accessibility.py" "$here/panel_rewards.py" "$here/gamepad.py"
  "$here/agent_setup.py" "$here/hot_update.py"
  "$here/friends_native.py" "$here/wardrobe_upload.py" "$here/friends_watcher.py" "$here/autostart.py"
  "$here/fishing.py" "$here/updater.py"
  "$here/plugins.py" "$here/pet_chrome.py" "$here/cat3d.py" "$here/admin_restart.py"
  "$here/friends_panel.py" "$here/skills.py" "$here/fishing_3d.py" "$here/rarov.py" "$here/imported_character.py"
  "$here/handover_film.py" "$here/pet_uncomposited.py"
  "$here/cat3d_head.py"
  "$here/friends_account.py" "$here/friends_travel.py"
  "$here/pomodoro.py" "$here/guest_click.py" "$here/cafe.py"
  "$here/usage_stats.py" "$here/latte_studio.py"
  "$here/wardrobe_3d.py"
  "$here/cat3d_desk.py"
  "$here/first_day.py"
  "$here/second_day.py")

if [ ! -x "$build/bin/pimbrel" ] || [ ! -f "$build/lib/libpimbrel_desktop.so" ] || [ ! -f "$build/lib/libpimbrel_desktop_e2e.so" ]; then
  echo "FAIL e2e_setup: $build has no bin/pimbrel, lib/libpimbrel_desktop.so or lib/libpimbrel_desktop_e2e.so (configure with -DPIMBREL_DESKTOP=ON and -DPIMBREL_TESTS=ON)"
  echo "SUITE-RESULT 0 1"
  exit 1
fi
# A build older than its sources would be tested as today's program (scripts/test.sh has just built it).
if [ -z "${PIMBREL_BUILT_NOW:-}" ] && ! "$here/../../scripts/check-build-current.sh" "$build"; then
  echo "FAIL e2e_setup: $build is older than its sources (above)"
  echo "SUITE-RESULT 0 1"
  exit 1
fi

pids=()
logs=$(mktemp -d)
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null
    # The session bus forks away from this shell: wait for it by polling.
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  done
  rm -rf "$logs"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

setup_failed() {
  echo "FAIL e2e_setup: $1"
  for f in "$logs"/*.log; do [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -20 "$f"; }; done
  echo "SUITE-RESULT 0 1"
  exit 1
}

unset WAYLAND_DISPLAY
# The web engine keeps page storage under the data home when the program runs as root: each run
# starts from an empty one, as a new user does.
export XDG_DATA_HOME="$logs/data-home"
mkdir -p "$XDG_DATA_HOME"

# The server takes the first free display itself and writes its number once it listens: choosing
# one here and starting the server after raced with other servers started at the same moment, and
# a fixed wait failed on a loaded machine.
Xvfb -displayfd 3 -screen 0 1280x800x24 +extension Composite -nolisten tcp 3>"$logs/display" >"$logs/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1200); do
  grep -q . "$logs/display" 2>/dev/null && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.05
done
grep -q . "$logs/display" 2>/dev/null || setup_failed "Xvfb did not start (no display number in 60 s)"
export DISPLAY=":$(head -n1 "$logs/display")"
for _ in $(seq 400); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
xdpyinfo >/dev/null 2>&1 || setup_failed "Xvfb did not answer on $DISPLAY"
# The server blanks the screen after ten minutes without a key or a click, and the program takes a
# blanked screen for a sleeping display (the cat stops drawing, the 3D cat never starts): a long
# suite would reach it between cases. Keep it hours off; the cases about blanking start it themselves.
xset s 14400 0 >/dev/null 2>&1 || true

# A session bus of its own, so the engine does not reach for the caller's.
if command -v dbus-daemon >/dev/null 2>&1; then
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>"$logs/dbus.log") || bus=""
  if [ -n "$bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | head -1)
    pids+=("$(echo "$bus" | tail -1)")
  fi
fi

openbox --sm-disable >"$logs/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 400); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || setup_failed "openbox did not start"

xcompmgr >"$logs/xcompmgr.log" 2>&1 &
pids+=($!)
python3 "$here/driver.py" --wait-compositor || setup_failed "xcompmgr did not start compositing"

# The accessibility bus a desktop session starts at login (the privacy guard reads the focused
# field from it). Started here, before any program runs: were it first activated by a program's
# request it would carry that run's environment and go down with the run's processes.
if [ -x /usr/libexec/at-spi-bus-launcher ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$logs/at-spi.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.05
  done
fi

# Each case file prints its own "SUITE-RESULT p f"; the suite's one line adds them up.
total_passed=0
total_failed=0
for cases in "${case_files[@]}"; do
  python3 "$cases" "$build" >"$logs/cases.out" 2>&1
  grep -v '^SUITE-RESULT' "$logs/cases.out"
  line=$(grep '^SUITE-RESULT' "$logs/cases.out" | tail -1)
  if [ -z "$line" ]; then
    echo "FAIL $(basename "$cases"): no result line"
    total_failed=$((total_failed + 1))
    continue
  fi
  total_passed=$((total_passed + $(echo "$line" | awk '{print $2}')))
  total_failed=$((total_failed + $(echo "$line" | awk '{print $3}')))
done
echo "SUITE-RESULT $total_passed $total_failed"
[ "$total_failed" -eq 0 ]

#!/usr/bin/env bash
# Installs every Debian and npm package the build, the program and the tests need; with --run
# only what building and running the program need (scripts/run.sh).
# Idempotent: packages already present are skipped, npm ci runs only when the lock changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
run_only=false
[ "${1:-}" = "--run" ] && run_only=true

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libfmt-dev nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev zlib1g-dev libarchive-dev
  libbrotli-dev brotli libpng-dev libwebp-dev webp libsqlite3-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  libx11-dev libxi-dev libxext-dev libxrandr-dev libxss-dev libatspi2.0-dev libevdev-dev libsecret-1-dev
  at-spi2-core xdg-utils fonts-wqy-microhei fonts-noto-color-emoji pkexec
)
# The two fonts: the pages speak Chinese by default and put emoji in bubbles, tags and menus.
# libsqlite3-dev reads the web engine's old local storage once, for the game progress import.
# webp's cwebp encodes the toolbox's drawn pictures when the pages are built.
# xdg-utils opens web pages in the browser; xclip reads the clipboard in the end-to-end cases;
# python3-xlib is the end-to-end cases' own drag source (it speaks XDND to the cat); wmctrl sets
# windows full screen, xset turns the display off and python3-dbusmock stands in for the login
# manager on a private system bus in the guards' cases. python3-evdev makes virtual pads through
# /dev/uinput where a machine has it (libevdev-dev: the gamepad reader). poppler-utils (pdfinfo)
# and qpdf check the PDF workshop's outputs; qpdf also makes the encrypted file it must refuse. strace watches
# which files the web engine's processes open in the pet page's cases.
# sqlite3 makes the small local-storage fixtures of the progress import's tests.
# openssl makes the throwaway certificate authorities of the HTTPS tests. gnome-keyring is the
# Secret Service the data-protection tests keep their key in, on a private session bus.
$run_only || packages+=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox xcompmgr xdotool x11-utils imagemagick dbus-x11 python3-gi gir1.2-gtk-3.0 xclip python3-xlib
  wmctrl x11-xserver-utils python3-dbusmock poppler-utils qpdf strace openssl python3-evdev gnome-keyring
  chromium hyperfine sqlite3
  clang-16 libclang-rt-16-dev
)
# webp's dwebp decodes the image workshop's WebP outputs in the page and end-to-end tests.
$run_only || packages+=(webp)
# The autostart cases check every entry with desktop-file-validate, the elevated start's record
# with xmllint, and the desktop folder against xdg-user-dir.
$run_only || packages+=(desktop-file-utils libxml2-utils xdg-user-dirs)
# The machine's own Node.js is used when there is one; Debian's otherwise.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[install-deps] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The pages' build tools and test drivers, pinned by web/package-lock.json.
if [ -f "$here/web/package-lock.json" ]; then
  stamp="$here/web/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/web/package-lock.json" "$stamp"; then
    (cd "$here/web" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$here/web/package-lock.json" "$stamp"
  fi
fi

# The agent protocol client of the integration tests, pinned by tests/integration/package-lock.json.
if ! $run_only && [ -f "$here/tests/integration/package-lock.json" ]; then
  stamp="$here/tests/integration/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/tests/integration/package-lock.json" "$stamp"; then
    (cd "$here/tests/integration" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$here/tests/integration/package-lock.json" "$stamp"
  fi
fi

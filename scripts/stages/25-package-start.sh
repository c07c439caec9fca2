#!/usr/bin/env bash
# Installs the package that 20-package.sh made with apt and runs the desktop test
# against the installed program: the command of the installed desktop entry's Exec line,
# started in a private X session under a StatusNotifierItem host. Without a login it
# asks nothing of the network; the test checks its tray item, tooltip, icon and menu.
# Then removes the package again. CI only, as root: it changes the machine's installed
# packages.
#   CI=true BUILD_DIR=build scripts/stages/25-package-start.sh
# Time limit: 10 min
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must name the build folder}"

if [ "${CI:-}" != "true" ] || [ "$(id -u)" -ne 0 ]; then
  echo "package start: only in CI as root (it installs the package system-wide)"
  exit 0
fi
deb=$(ls "$BUILD_DIR"/package/meterline_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
  echo "package start: no package was made: nothing to install"
  exit 0
fi
desktop_test="$BUILD_DIR/tests/app/desktop/tst_app_Desktop"
[ -x "$desktop_test" ] || { echo "package start: $desktop_test is missing: build the tests first" >&2; exit 1; }
if dpkg-query -W -f='${Status}' meterline 2>/dev/null | grep -q 'install ok installed'; then
  echo "package start: meterline is already installed here; not touching it" >&2
  exit 1
fi

cleanup() {
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=600 meterline >/dev/null 2>&1 || true
}
trap cleanup EXIT

echo "-- apt install $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 "$(realpath "$deb")" >/dev/null

entry=/usr/share/applications/app.meterline.Meterline.desktop
[ -f "$entry" ] || { echo "package start: $entry is missing" >&2; exit 1; }
exec_line=$(sed -n 's/^Exec=//p' "$entry" | head -n 1)
[ -n "$exec_line" ] || { echo "package start: no Exec line in $entry" >&2; exit 1; }
# The Exec line of our entry is a plain command without field codes or arguments.
read -r -a command <<<"$exec_line"
[ ${#command[@]} -eq 1 ] || { echo "package start: the Exec line takes arguments: $exec_line" >&2; exit 1; }
program=$(command -v "${command[0]}" || true)
[ -n "$program" ] || { echo "package start: the Exec line's ${command[0]} is not on PATH" >&2; exit 1; }

echo "-- desktop test against $program (from the Exec line: $exec_line)"
METERLINE_DESKTOP_APP=$program timeout 240 "$desktop_test"
echo "package start: the installed meterline, started from its desktop entry, shows its tray item and menu"

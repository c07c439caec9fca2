#!/usr/bin/env bash
# Installs the package that 20-package.sh made with apt, starts Meterline the way a
# desktop does (the Exec line of the installed desktop entry) in a private X session
# with a StatusNotifierItem host, checks that its tray item appears, then removes the
# package again. CI only, as root: it changes the machine's installed packages.
#   CI=true BUILD_DIR=build scripts/stages/25-package-start.sh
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
if dpkg-query -W -f='${Status}' meterline 2>/dev/null | grep -q 'install ok installed'; then
  echo "package start: meterline is already installed here; not touching it" >&2
  exit 1
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq meterline >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "-- apt install $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$(realpath "$deb")" >/dev/null

entry=/usr/share/applications/app.meterline.Meterline.desktop
[ -f "$entry" ] || { echo "package start: $entry is missing" >&2; exit 1; }
exec_line=$(sed -n 's/^Exec=//p' "$entry" | head -n 1)
[ -n "$exec_line" ] || { echo "package start: no Exec line in $entry" >&2; exit 1; }

# A private X server, session bus and tray host; HOME without a login, so nothing is
# asked of the network.
mkdir -p "$work/home"
Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(cat "$work/display")"
dbus-daemon --session --nofork --print-address=4 4>"$work/bus" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/bus" ] && break; sleep 0.1; done
bus=$(head -n 1 "$work/bus")
export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus HOME=$work/home XDG_CONFIG_HOME=$work/home/.config \
  XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work GDK_BACKEND=x11

items() {
  dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
    string:RegisteredStatusNotifierItems 2>/dev/null | grep -c 'string "' || true
}
host_up() {
  dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
    string:IsStatusNotifierHostRegistered 2>/dev/null | grep -q 'boolean true'
}
# The host sometimes gives up at start; a second start works.
for attempt in 1 2 3; do
  gtk-sni-tray-standalone --watcher >"$work/host.log" 2>&1 &
  host=$!
  for _ in $(seq 100); do host_up && break; kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
  if host_up; then pids+=("$host"); break; fi
  kill "$host" 2>/dev/null || true
  [ "$attempt" = 3 ] && { echo "package start: no tray host came up" >&2; exit 1; }
done

echo "-- starting: $exec_line"
# The Exec line of our entry is a plain command without field codes.
read -r -a command <<<"$exec_line"
"${command[@]}" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
shown=0
for _ in $(seq 100); do
  if [ "$(items)" -ge 1 ]; then shown=1; break; fi
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if [ "$shown" != 1 ]; then
  echo "package start: the installed app showed no tray item; its output:" >&2
  cat "$work/app.log" >&2
  exit 1
fi
sleep 1
kill -0 "$app" 2>/dev/null || { echo "package start: the installed app quit" >&2; exit 1; }
echo "package start: the installed meterline started from its desktop entry and shows its tray item"

#!/usr/bin/env bash
# Installs what building, running and testing Meterline need on Debian or Ubuntu.
# Installs nothing when everything is already there; uses sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format-14
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev libqt6network6 qt6-gtk-platformtheme qt6-wayland
  # lupdate, for the translation target and the check that its file is current
  qt6-tools-dev qt6-l10n-tools
  tzdata
  # the desktop test: a real X server, real tray hosts, a private D-Bus
  xvfb xauth xdotool x11-utils trayer haskell-gtk-sni-tray-utils dbus dbus-x11 imagemagick
  # real panels and a real compositor: sway with waybar (Wayland), xfce4-panel (X11)
  sway waybar grim xfce4-panel
  # a notification service and a fake clock for the tests
  python3-dbusmock faketime
  # fuzzing and benchmarks
  clang-14 libclang-rt-14-dev libbenchmark-dev
  # packaging checks
  appstream desktop-file-utils lintian dpkg-dev fakeroot file
  # the application icon's PNG sizes, rendered from its SVG at build time
  librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

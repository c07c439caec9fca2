#!/usr/bin/env bash
# The desktop test's rows on whole desktops: GNOME Shell with the AppIndicator extension
# and KDE Plasma, each on X11 (Xvfb) and on Wayland (the shell, KWin), MATE's panel,
# Cinnamon and Budgie's panel (an XEmbed tray) on X11; each also with the app started
# before the panel, as at login. They are large (about four minutes to install), so only
# this stage installs them (in CI, scripts/test.sh has it do so in the background while
# it builds, and waits for it before the suite), and scripts/test.sh's suite skips their
# rows; here they are asked for (METERLINE_DESKTOPS), so a desktop that is missing or
# does not start fails the stage.
# CI only, as root: it installs packages system-wide (and leaves them for the next run).
# The panels' screenshots stay in the build folder, under tests/app/desktop/desktop-artefacts.
#   CI=true BUILD_DIR=build scripts/stages/35-desktops.sh
#   CI=true scripts/stages/35-desktops.sh --install   only the packages
# Time limit: 20 min
set -euo pipefail

if [ "${CI:-}" != "true" ] || [ "$(id -u)" -ne 0 ]; then
  echo "desktops: only in CI as root (it installs GNOME, Plasma, MATE's panel, Cinnamon and Budgie's panel system-wide)"
  exit 0
fi

started=$(date +%s)
# The desktops, in one list. plasma-desktop brings the shell's layout (without it
# plasmashell has nothing to show); kwin-wayland is Plasma's Wayland compositor and
# qtwayland5 the Wayland plugin of Plasma 5's Qt. Cinnamon only recommends
# xapp-sn-watcher, without which its panel shows no StatusNotifierItem; budgie-core
# holds Budgie's panel.
packages=(
  gnome-shell gnome-shell-extension-appindicator
  plasma-workspace plasma-desktop kwin-wayland qtwayland5
  mate-panel
  cinnamon xapp-sn-watcher
  budgie-core
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "-- apt install ${missing[*]}"
  apt-get update -qq -o DPkg::Lock::Timeout=600
  # Waits for another apt run to end instead of failing at once.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
    "${missing[@]}" >/dev/null
fi
installed=$(date +%s)
if [ "${1:-}" = "--install" ]; then
  echo "desktops: packages installed in $((installed - started)) s"
  exit 0
fi

: "${BUILD_DIR:?BUILD_DIR must name the build folder}"
desktop_test="$BUILD_DIR/tests/app/desktop/tst_app_Desktop"
[ -x "$desktop_test" ] || { echo "desktops: $desktop_test is missing: build the tests first" >&2; exit 1; }

# The rows: the StatusNotifierItem hosts' (statusNotifierHost), then the XEmbed trays'
# (xembedHost).
rows=(
  "GNOME Shell" "GNOME Shell, app first"
  "GNOME Shell on Wayland" "GNOME Shell on Wayland, app first"
  "Plasma" "Plasma, app first" "Plasma, Breeze Dark"
  "Plasma on Wayland" "Plasma on Wayland, app first"
  "MATE panel" "MATE panel, app first"
  "Cinnamon" "Cinnamon, app first"
)
xembed_rows=("Budgie panel" "Budgie panel, app first")
echo "-- desktop test on GNOME Shell, KDE Plasma, MATE, Cinnamon and Budgie"
METERLINE_DESKTOPS=gnome,plasma,mate,cinnamon,budgie timeout 900 "$desktop_test" \
  "${rows[@]/#/statusNotifierHost:}" "${xembed_rows[@]/#/xembedHost:}"
finished=$(date +%s)
echo "desktops: screenshots in $BUILD_DIR/tests/app/desktop/desktop-artefacts;" \
  "install $((installed - started)) s, test $((finished - installed)) s"

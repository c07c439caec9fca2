#!/usr/bin/env bash
# Installs what Meterline needs on Debian or Ubuntu, by the names this distribution's apt
# offers: versioned tools (clang, its fuzzing runtime) in the newest version offered, or
# by their unversioned names.
#   scripts/setup.sh           building and running the app (scripts/run.sh)
#   scripts/setup.sh --tests   that and every tool of the test suite (scripts/test.sh)
# Installs nothing when everything is already there; uses sudo when not root.
set -euo pipefail
cd "$(dirname "$0")/.."

tests=0
case "${1:-}" in
  "") ;;
  --tests) tests=1 ;;
  *) echo "usage: scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac

# Building and running the app.
app_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  # Qt's Wayland plugin, and the GTK desktops' look
  qt6-wayland qt6-gtk-platformtheme
  # the application icon's PNG sizes, rendered from its SVG at build time
  librsvg2-bin
)
test_packages=(
  # lupdate, for the translation target and the check that its file is current
  qt6-tools-dev qt6-l10n-tools
  # the tests' time zones
  tzdata
  # the desktop test: a real X server, real tray hosts, a private D-Bus
  xvfb xauth xdotool x11-utils trayer haskell-gtk-sni-tray-utils dbus dbus-x11 imagemagick
  # real panels and a real compositor: sway with waybar (Wayland), xfce4-panel (X11)
  sway waybar grim xfce4-panel
  # a notification service and a fake clock for the tests
  python3-dbusmock faketime
  # benchmarks
  libbenchmark-dev
  # packaging checks
  appstream desktop-file-utils lintian dpkg-dev fakeroot file
)

# "name" for each of the packages given that apt has a version of to install; one
# apt-cache call for all, as each call reads the whole package cache.
offered() {
  [ $# -gt 0 ] || return 0
  apt-cache policy "$@" 2>/dev/null | awk '
    /^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) }
    /^  Candidate: / && $2 != "(none)" { print name }'
}

# The versioned packages. clang and its fuzzing runtime go together: the newest version
# that has both. The formatter and clang-tidy are the versions the formatting check and
# the static analysis stage name, where offered.
versioned_packages() {
  local versions format tidy names n
  versions=$(apt-cache pkgnames clang- 2>/dev/null | sed -n 's/^clang-\([0-9][0-9]*\)$/\1/p' | sort -rn)
  format=$(sed -n 's/^tool=\(clang-format-[0-9]*\)$/\1/p' scripts/check-format.sh)
  tidy=$(sed -n 's/^tool=\(clang-tidy-[0-9]*\)$/\1/p' scripts/stages/15-static-analysis.sh)
  names=()
  for n in $versions; do
    names+=("clang-$n" "libclang-rt-$n-dev")
  done
  local available
  available=" $(offered "${names[@]}" "$format" "$tidy" | tr '\n' ' ') "
  local version=""
  for n in $versions; do
    if [[ $available == *" clang-$n "* && $available == *" libclang-rt-$n-dev "* ]]; then
      version=$n
      break
    fi
  done
  if [ -n "$version" ]; then
    echo "clang-$version libclang-rt-$version-dev"
  else
    echo "clang libclang-rt-dev"
  fi
  if [[ $available == *" $format "* ]]; then
    echo "$format"
  else
    echo "setup: $format, which scripts/check-format.sh uses, is not offered here; the formatting check cannot run on this system" >&2
  fi
  if [[ $available == *" $tidy "* ]]; then
    echo "$tidy"
  else
    echo "setup: $tidy, which scripts/stages/15-static-analysis.sh uses, is not offered here; the static analysis cannot run on this system" >&2
  fi
}

wanted() {
  packages=("${app_packages[@]}")
  if [ $tests = 1 ]; then
    local extra
    extra=$(versioned_packages)
    # shellcheck disable=SC2206 # package names, one word each
    packages+=("${test_packages[@]}" $extra)
  fi
}

missing_packages() {
  local installed
  # dpkg-query fails when it knows one of the names not at all.
  installed=" $({ dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
    awk '/ install ok installed$/ { print $1 }' | tr '\n' ' ') "
  missing=()
  local p
  for p in "${packages[@]}"; do
    [[ $installed == *" $p "* ]] || missing+=("$p")
  done
}

wanted 2>/dev/null
missing_packages
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
$sudo apt-get update -qq
# With fresh package lists the newest versions may differ.
wanted
missing_packages
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

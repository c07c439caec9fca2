#!/usr/bin/env bash
# Makes the Debian package from the main build and checks it: its control fields and
# contents, lintian, the desktop entry and the AppStream metadata, the files as they land
# in a throw-away root, and that apt can install it on a clean Debian machine.
#   BUILD_DIR=build scripts/stages/20-package.sh
# The package is left in $BUILD_DIR/package/.
# Time limit: 10 min
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must name the build folder}"
src=$(cd "$(dirname "$0")/../.." && pwd)

# Lintian tags accepted for a package built outside the Debian archive tooling, with why.
# Only errors fail the stage; these are shown as accepted instead of reported.
suppressed_tags=(
  # CPack strips with a plain `strip`, which keeps the .comment section (info).
  binary-has-unneeded-section
  # The build uses the toolchain's defaults (PIE, relro) without dpkg-buildflags' extra
  # linker hardening (info).
  hardening-no-bindnow
  hardening-no-fortify-functions
)

fail() { echo "package: $*" >&2; exit 1; }

env_file="$BUILD_DIR/packaging/package.env"
[ -f "$env_file" ] || fail "$env_file is missing: is the build configured with the packaging folder?"
# shellcheck source=/dev/null
. "$env_file"
if [ "$METERLINE_PACKAGE_HAS_APP" != 1 ]; then
  echo "package: the build has no meterline executable: no package to make"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "-- building the package"
cmake --build "$BUILD_DIR" >/dev/null
out="$BUILD_DIR/package"
rm -rf "$out"
(cd "$BUILD_DIR" && cpack -G DEB -B "$out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$out"/meterline_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one meterline_*.deb in $out"
fi
deb=${debs[0]}
echo "   $deb"

echo "-- control fields"
dpkg-deb --info "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = meterline ] || fail "package name is not meterline"
[ "$(field Version)" = "$METERLINE_VERSION" ] || fail "version $(field Version) is not $METERLINE_VERSION"
depends=$(field Depends)
# The Qt libraries, the TLS backend (in libqt6network6) and the CA certificates that
# every request is checked against. A library may carry the "t64" of its 64-bit-time build
# (Debian 13's libqt6core6t64).
for need in libqt6core6 libqt6widgets6 libqt6network6 libqt6dbus6 ca-certificates; do
  [[ ", $depends," =~ ,\ $need(t64)?[\ ,] ]] || fail "Depends lacks $need: $depends"
done
for f in Maintainer Section Homepage Description; do
  [ -n "$(field "$f")" ] || fail "control field $f is empty"
done

echo "-- contents"
dpkg-deb --contents "$deb"

echo "-- lintian"
suppress=$(IFS=,; echo "${suppressed_tags[*]}")
status=0
lintian --fail-on error --display-info --suppress-tags "$suppress" "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || echo "   no tags"
[ $status -eq 0 ] || fail "lintian reports errors"

echo "-- files in a throw-away root"
root="$work/root"
dpkg-deb -x "$deb" "$root"
id=$METERLINE_APP_ID
desktop="$root/usr/share/applications/$id.desktop"
metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
expected=(
  usr/bin/meterline
  usr/libexec/meterline/meterline-tray
  usr/libexec/meterline/meterline-status
  "usr/share/applications/$id.desktop"
  "usr/share/metainfo/$id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$id.svg"
  usr/share/man/man1/meterline.1.gz
  usr/share/doc/meterline/copyright
  usr/share/doc/meterline/changelog.gz
)
for size in $METERLINE_ICON_SIZES; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for f in "${expected[@]}"; do
  [ -f "$root/$f" ] || fail "$f did not land"
done
for program in usr/bin/meterline usr/libexec/meterline/meterline-tray usr/libexec/meterline/meterline-status; do
  [ -x "$root/$program" ] || fail "$program is not executable"
  if missing=$(ldd "$root/$program" | grep 'not found'); then
    fail "libraries not found for $program: $missing"
  fi
done
# The launcher loads no library of its own before it becomes the program that does the
# work, and `meterline status` must start as light as a bare Qt program: Qt Core only.
if heavy=$(readelf -d "$root/usr/bin/meterline" | grep NEEDED | grep -v 'libc\.so'); then
  fail "the launcher loads more than the C library: $heavy"
fi
if heavy=$(readelf -d "$root/usr/libexec/meterline/meterline-status" | grep NEEDED |
  grep -E 'Qt6(Gui|Widgets|Network|DBus)|ssl|xcb'); then
  fail "the status program loads more than Qt Core: $heavy"
fi
for size in $METERLINE_ICON_SIZES; do
  file "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "PNG image data, $size x $size," ||
    fail "the ${size}x${size} icon is not a $size by $size PNG"
done
grep -qx 'Exec=meterline' "$desktop" || fail "the desktop entry does not start meterline"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's icon is not $id"
echo "   ${#expected[@]} files landed"

echo "-- desktop-file-validate"
desktop-file-validate "$desktop" || fail "desktop-file-validate reports errors"

echo "-- appstreamcli validate"
appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli reports problems in the metadata"
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli reports problems in the installed tree"

echo "-- release history matches the version"
grep -q "<release version=\"$METERLINE_VERSION\"" "$metainfo" ||
  fail "the metadata has no release $METERLINE_VERSION"
zcat "$root/usr/share/doc/meterline/changelog.gz" | sed -n 1p | grep -q "^meterline ($METERLINE_VERSION) " ||
  fail "the changelog's newest entry is not $METERLINE_VERSION"

echo "-- apt on a clean Debian machine (simulated)"
# An empty dpkg status makes apt resolve the whole dependency closure from the archive,
# as on a fresh install, without touching this machine.
if apt-cache show libqt6core6 >/dev/null 2>&1; then
  : >"$work/status"
  apt-get install --simulate --no-install-recommends -q -o Dir::State::status="$work/status" \
    -o Debug::NoLocking=1 "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt cannot install the package"; }
  for need in meterline libqt6gui6 libqt6network6 libssl3 ca-certificates; do
    grep -qE "^Inst $need(t64)? " "$work/apt.log" || fail "a clean install would not bring $need"
  done
  echo "   installable: $(grep -c '^Inst ' "$work/apt.log") packages on a clean machine"
else
  echo "   skipped: apt has no package lists (apt-get update)"
fi

echo "-- configuring with the update check off"
cmake -S "$src" -B "$work/no-update-check" -G Ninja -DMETERLINE_UPDATE_CHECK=OFF -DBUILD_TESTING=OFF \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configuring with METERLINE_UPDATE_CHECK=OFF failed"; }

echo "package: ok"

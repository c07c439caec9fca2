#!/usr/bin/env bash
# Debian 13 as a new user meets it. In a fresh Debian 13 ("trixie") root made with
# debootstrap, on a clean clone of this commit: the README's start command
# (scripts/run.sh, which with no display builds the app and ends saying so), its test command
# (scripts/test.sh, with CI=true so that a missing tool fails, without the formatting
# check, the sanitizer run and the stages: METERLINE_SUITE_ONLY=1), then the Debian
# package made there (20-package.sh), installed with apt and started from its desktop
# entry (25-package-start.sh). CI only, as root: it mounts file systems into the root.
#   CI=true BUILD_DIR=build scripts/stages/50-debian13.sh
#   CI=true BUILD_DIR=build scripts/stages/50-debian13.sh --prepare
#       only makes the root and downloads, without installing, what the two commands
#       install there (scripts/test.sh has this done in the background while it builds)
# The root is kept in $BUILD_DIR-debian13 for the stage of the same run
# (METERLINE_RUN_ID, set by scripts/test.sh); another run, or a run without the id,
# makes it anew.
# Host packages: debootstrap
# Time limit: 35 min
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must name the build folder}"
src=$(cd "$(dirname "$0")/../.." && pwd)
mode=${1:-}

if [ "${CI:-}" != "true" ] || [ "$(id -u)" -ne 0 ]; then
  echo "debian 13: only in CI as root (it mounts file systems into a Debian root)"
  exit 0
fi
started=$SECONDS
fail() { echo "debian 13: $*" >&2; exit 1; }

if ! command -v debootstrap >/dev/null; then
  echo "-- installing debootstrap"
  apt-get update -qq -o DPkg::Lock::Timeout=600
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
    debootstrap >/dev/null
fi

root=$(realpath -m "$BUILD_DIR-debian13")
run_id=${METERLINE_RUN_ID:-}

in_root() { # command...: runs in the root, as root, with a plain environment
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM=dumb CI=true "$@"
}

this_runs_root() {
  [ -n "$run_id" ] && [ "$(cat "$root/.meterline-run" 2>/dev/null)" = "$run_id" ]
}

make_root() {
  # Nothing may still be mounted in a root that goes.
  if grep -q " $root/" /proc/mounts; then
    fail "file systems are still mounted under $root"
  fi
  rm -rf "$root"
  echo "-- debootstrap --variant=minbase trixie $root"
  debootstrap --variant=minbase trixie "$root" http://deb.debian.org/debian >"$root.log" 2>&1 ||
    { tail -n 30 "$root.log"; fail "debootstrap failed"; }
  # As an installed system has them: the point releases' updates and security fixes.
  cat >"$root/etc/apt/sources.list" <<'EOF'
deb http://deb.debian.org/debian trixie main
deb http://deb.debian.org/debian trixie-updates main
deb http://deb.debian.org/debian-security trixie-security main
EOF
  # Packages do not start services in the root.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  echo "$run_id" >"$root/.meterline-run"
  echo "   made in $((SECONDS - started)) s"
}

# Downloads what scripts/setup.sh --tests (all that scripts/run.sh installs, and more)
# would install in the root, and installs nothing: the two commands install it
# themselves, as on a new machine, from a package cache that already holds it.
prefetch() {
  local scripts=/tmp/meterline-prefetch conf=/etc/apt/apt.conf.d/99meterline-prefetch status=0
  rm -rf "${root:?}$scripts"
  mkdir -p "$root$scripts"
  git -C "$src" archive HEAD scripts | tar -x -C "$root$scripts"
  echo 'APT::Get::Download-Only "true";' >"$root$conf"
  echo "-- downloading the packages of scripts/setup.sh --tests (log in $root.prefetch.log)"
  in_root bash "$scripts/scripts/setup.sh" --tests >"$root.prefetch.log" 2>&1 || status=$?
  rm -f "$root$conf"
  rm -rf "${root:?}$scripts"
  [ $status -eq 0 ] || { tail -n 30 "$root.prefetch.log"; fail "downloading the packages failed"; }
  echo "   $(find "$root/var/cache/apt/archives" -name '*.deb' | wc -l) packages, $((SECONDS - started)) s so far"
}

if [ "$mode" = --prepare ]; then
  this_runs_root || make_root
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  prefetch
  echo "debian 13: the root and its packages ready in $((SECONDS - started)) s"
  exit 0
fi

mounted=()
cleanup() {
  # Whatever the tests left running in the root holds its mounts.
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  sleep 1
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${mounted[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT

if this_runs_root; then
  echo "-- the Debian 13 root of this run: $root"
else
  make_root
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

bind() { # what, where in the root, [mount options...]
  local target="$root$2"
  mkdir -p "$target"
  mount "${@:3}" "$1" "$target"
  mounted+=("$target")
}
bind /proc /proc --bind
bind /sys /sys --rbind
bind /dev /dev --bind
bind /dev/pts /dev/pts --bind
# Writable by all, as on a booted system: sway, run by the desktop test as an unprivileged
# user, keeps its output's buffers there (with the bare /dev folder grim's capture fails).
bind tmpfs /dev/shm -t tmpfs -o mode=1777
bind tmpfs /tmp -t tmpfs
bind tmpfs /run -t tmpfs

# A clean clone of the commit under test, as a user would have it.
rm -rf "$root/src"
git clone -q --no-hardlinks "$src" "$root/src/meterline"
git -C "$root/src/meterline" checkout -q --detach "$(git -C "$src" rev-parse HEAD)"

# Test tools that scripts/run.sh must not install; those there before it (none in a new
# root) are left out of that check.
test_tools=(sway xvfb lintian python3-dbusmock qt6-tools-dev)
# (dpkg-query fails when it knows one of the names not at all.)
installed_before=" $({ in_root dpkg-query -W -f='${Package} ${Status}\n' "${test_tools[@]}" 2>/dev/null || true; } |
  awk '/ install ok installed$/ { print $1 }' | tr '\n' ' ') "

echo "-- scripts/run.sh in Debian 13, without a display (output in $root/run.log)"
status=0
in_root bash -c 'cd /src/meterline && scripts/run.sh' >"$root/run.log" 2>&1 || status=$?
tail -n 3 "$root/run.log"
# Built and started: with no display the app says so in one line and ends with status 1.
if [ "$status" -ne 1 ] || ! grep -q '^meterline: no graphical session found' "$root/run.log"; then
  tail -n 40 "$root/run.log"
  fail "scripts/run.sh did not build and start the app (status $status)"
fi
# It installed what building and running need, and no test tool.
for tool in "${test_tools[@]}"; do
  [[ $installed_before == *" $tool "* ]] && continue
  if in_root dpkg-query -W -f='${Status}' "$tool" 2>/dev/null | grep -q 'install ok installed'; then
    fail "scripts/run.sh installed $tool, a test tool"
  fi
done
echo "   $((SECONDS - started)) s so far"

echo "-- scripts/test.sh in Debian 13 (output in $root/test.log)"
status=0
in_root bash -c 'cd /src/meterline && METERLINE_SUITE_ONLY=1 scripts/test.sh' >"$root/test.log" 2>&1 ||
  status=$?
# The suite's closing lines, and what failed, where the CI log shows them.
grep -aE -A1 '^(FAIL!|XPASS|QFATAL)' "$root/test.log" | tail -n 24 || true
grep -aE 'tests passed|\(Failed\)|Timeout|\*\*\*' "$root/test.log" | tail -n 20 || true
tail -n 1 "$root/test.log"
[ "$status" -eq 0 ] || { tail -n 60 "$root/test.log"; fail "scripts/test.sh failed in Debian 13 (status $status)"; }
echo "   $((SECONDS - started)) s so far"

echo "-- the package, made in Debian 13"
in_root bash -c 'cd /src/meterline && BUILD_DIR=/src/meterline/build scripts/stages/20-package.sh' ||
  fail "making the package failed in Debian 13"
echo "-- the package, installed with apt and started in Debian 13"
in_root bash -c 'cd /src/meterline && BUILD_DIR=/src/meterline/build scripts/stages/25-package-start.sh' ||
  fail "the package did not install or start in Debian 13"
echo "debian 13: ok in $((SECONDS - started)) s"

#!/usr/bin/env bash
# Sets the machine up, builds Meterline and runs every test.
#   scripts/test.sh          build and run the test suite
# With CI=true (as in CI) warnings are errors, a missing test tool fails its test instead
# of skipping it, and the suite also runs under AddressSanitizer and
# UndefinedBehaviorSanitizer, followed by the extra stages in scripts/stages/ (fuzzing,
# static analysis, packaging, benchmark, ...), in name order.
# Each step prints its name and the time it took and runs under a time limit (a stage
# names its own in a "# Time limit: N min" line), so a step that hangs or runs long fails
# by its name; a table of the steps' times closes the run. Under CI=true the whole run
# also stops at METERLINE_CI_MINUTES (default 85), inside CI's 90.
#   METERLINE_SUITE_ONLY=1   with CI=true: the formatting check, the sanitizer run and
#                            the stages are left out (a stage that runs the suite on
#                            another distribution sets it; those run once, on the host)
#   METERLINE_FULL=1         without CI=true: the sanitizer run and the stages as well
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=lib/steps.sh
. scripts/lib/steps.sh

ci=0
[ "${CI:-}" = "true" ] && ci=1
suite_only=0
[ "${METERLINE_SUITE_ONLY:-}" = "1" ] && suite_only=1
# The sanitizer run and the stages.
full=0
if { [ $ci = 1 ] || [ "${METERLINE_FULL:-}" = "1" ]; } && [ $suite_only = 0 ]; then
  full=1
fi
if [ $ci = 1 ]; then
  # shellcheck disable=SC2034 # read by scripts/lib/steps.sh
  STEPS_DEADLINE=$(($(date +%s) + ${METERLINE_CI_MINUTES:-85} * 60))
fi

jobs=$(nproc)
werror=OFF
[ $ci = 1 ] && werror=ON
build=$root/build
# The logs of the steps that run in the background, kept with the build.
# shellcheck disable=SC2034 # read by scripts/lib/steps.sh
STEPS_LOG_DIR=$build/step-logs

# One closing line for whoever reads only the end of a long run.
summary=""
closing_line() {
  if [ -n "$summary" ]; then
    local failed total
    read -r failed total <<<"$summary"
    echo "tests: $((total - failed)) passed, $failed failed"
  fi
}
# Printed however the script ends: the steps' times, then the suite's line.
trap 'steps_end; closing_line' EXIT
trap 'exit 130' INT TERM

configure() { # folder, extra cmake options...
  local dir=$1
  shift
  step "configure $(basename "$dir")" 300 bash -c '"$@" >/dev/null' _ \
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETERLINE_WERROR=$werror \
    -DBUILD_TESTING=ON "$@"
}

step set-up 1500 bash scripts/setup.sh --tests

# Lets the stages share what they make within this run only (the Debian 13 root, the
# suite's run under the token-leak check).
export METERLINE_RUN_ID="${METERLINE_RUN_ID:-$(date +%s)-$$}"
export BUILD_DIR=$build

background_work=0
if [ $full = 1 ] && [ $ci = 1 ] && [ "$(id -u)" -eq 0 ]; then
  background_work=1
  # The packages that stages install on this machine for themselves ("# Host packages:"),
  # in one apt run here, before the background steps below use apt.
  host_packages=()
  for p in $(sed -n 's/^# Host packages: //p' scripts/stages/*.sh); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || host_packages+=("$p")
  done
  if [ ${#host_packages[@]} -gt 0 ]; then
    step "host packages" 600 bash -c 'apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null' _ \
      "${host_packages[@]}"
  fi
  # The downloading and unpacking of later stages, beside the builds that use the cores:
  # the desktops' packages (done before the suite, which runs with no apt beside it) and
  # the Debian 13 root with the packages it will install, downloaded.
  step_background "desktop packages" 1200 bash scripts/stages/35-desktops.sh --install
  step_background "debian 13 root" 1200 bash scripts/stages/50-debian13.sh --prepare
fi

if [ $ci = 1 ] && [ $suite_only = 0 ]; then
  step formatting 300 bash scripts/check-format.sh
fi

configure "$build"
step build 2400 cmake --build "$build" -j"$jobs"

[ $background_work = 1 ] && step_await "desktop packages"
# The suite, with the full run under the token-leak check's sentinel token and kept
# temporary folders (its stage then reads what this run printed and wrote), so that the
# suite runs once on this machine.
suite=(ctest --test-dir "$build" --output-on-failure -j"$jobs")
[ $full = 1 ] && suite=(bash scripts/stages/30-token-leak.sh --suite "${suite[@]}")
# pipefail would end the script here on a failure, before the closing line it exists for.
status=0
step_tee "$build/ctest-summary.log" tests 1800 "${suite[@]}" || status=$?
summary=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$build/ctest-summary.log")
if [ "$status" -ne 0 ]; then
  # Which checks failed, again at the end, for whoever reads only the end.
  grep -aE -A1 '^(FAIL!|XPASS|QFATAL)' "$build/ctest-summary.log" | tail -n 24 || true
  exit "$status"
fi

if [ $full = 1 ]; then
  configure "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DMETERLINE_SANITIZE=ON
  step "sanitizer build" 2400 cmake --build "$root/build-asan" -j"$jobs"
  step "sanitizer tests" 1800 env ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" -LE no-sanitizer
  for stage in scripts/stages/*.sh; do
    [ -e "$stage" ] || continue
    name=$(basename "$stage" .sh)
    minutes=$(sed -n 's/^# Time limit: \([0-9][0-9]*\) min$/\1/p' "$stage")
    [ -n "$minutes" ] || { echo "$stage names no time limit (a '# Time limit: N min' line)" >&2; exit 1; }
    [ $background_work = 1 ] && [ "$name" = 50-debian13 ] && step_await "debian 13 root"
    step "stage $name" $((minutes * 60)) bash "$stage"
  done
fi

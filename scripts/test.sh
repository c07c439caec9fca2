#!/usr/bin/env bash
# Sets the machine up, builds Meterline and runs every test.
#   scripts/test.sh          build and run the test suite
# With CI=true (as in CI) warnings are errors, a missing test tool fails its test instead
# of skipping it, and the suite also runs under AddressSanitizer and
# UndefinedBehaviorSanitizer, followed by the extra stages in scripts/stages/ (fuzzing,
# packaging, benchmark), in name order.
#   METERLINE_SUITE_ONLY=1   with CI=true: the formatting check, the sanitizer run and
#                            the stages are left out (a stage that runs the suite on
#                            another distribution sets it; those run once, on the host)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh --tests

jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

configure() { # folder, extra cmake options...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETERLINE_WERROR=$werror \
    -DBUILD_TESTING=ON "$@" >/dev/null
}

suite_only=0
[ "${METERLINE_SUITE_ONLY:-}" = "1" ] && suite_only=1

if [ "${CI:-}" = "true" ] && [ $suite_only = 0 ]; then
  echo "== formatting"
  bash scripts/check-format.sh
fi

echo "== build"
configure build
cmake --build build -j"$jobs"
echo "== tests"
# pipefail would end the script here on a failure, before the closing line it exists for.
status=0
(cd build && ctest --output-on-failure -j"$jobs") | tee build/ctest-summary.log || status=$?
summary=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' build/ctest-summary.log)

# One closing line for whoever reads only the end of a long run.
closing_line() {
  if [ -n "${summary:-}" ]; then
    local failed total
    read -r failed total <<<"$summary"
    echo "tests: $((total - failed)) passed, $failed failed"
  fi
}
# Printed however the script ends from here on: a failing suite, stage or success.
trap closing_line EXIT
if [ "$status" -ne 0 ]; then
  # Which checks failed, again at the end, for whoever reads only the end.
  grep -aE -A1 '^(FAIL!|XPASS|QFATAL)' build/ctest-summary.log | tail -n 24 || true
  exit "$status"
fi

if { [ "${CI:-}" = "true" ] || [ "${METERLINE_FULL:-}" = "1" ]; } && [ $suite_only = 0 ]; then
  echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  configure build-asan -DCMAKE_BUILD_TYPE=Debug -DMETERLINE_SANITIZE=ON
  cmake --build build-asan -j"$jobs"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j"$jobs" -LE no-sanitizer)
  # Lets the stages share what they make within this run only (the Debian 13 root).
  export METERLINE_RUN_ID="${METERLINE_RUN_ID:-$(date +%s)-$$}"
  for stage in scripts/stages/*.sh; do
    [ -e "$stage" ] || continue
    echo "== stage $(basename "$stage")"
    BUILD_DIR="$root/build" bash "$stage"
  done
fi

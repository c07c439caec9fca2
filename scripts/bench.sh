#!/usr/bin/env bash
# Builds Meterline and runs its benchmark: the in-process figures (a full 48-hour
# history) and the app side by side with the baseline tray program (a bare Qt tray
# icon and one HTTPS GET) in a private X session, and the CPU time of a refresh next to a
# bare Qt program making the same GET and one synced replace of a history-sized file.
# Ends with one table of figures, each against its goal; a figure over its goal is
# reported, never an error.
#   scripts/bench.sh                              the full run (60 idle seconds)
#   METERLINE_BENCH_IDLE=10 scripts/bench.sh      a shorter idle window, for a quick look
#   BUILD_DIR=build-x scripts/bench.sh            another build folder (default: build)
# Fails only when a benchmark cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --tests

build=${BUILD_DIR:-build}
idle=${METERLINE_BENCH_IDLE:-60}
# The process benchmarks need the tests' server and desktop harness: a folder without
# the tests (scripts/run.sh's) gets them, its objects reused.
if ! grep -qx 'BUILD_TESTING:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
case "$build_type" in
  Release | RelWithDebInfo) ;;
  *) echo "bench: $build is a '$build_type' build; figures need an optimised one (RelWithDebInfo)" >&2; exit 1 ;;
esac
cmake --build "$build" --target meterline_bench meterline_bench_process meterline_bench_status

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
status=0
echo "== in-process figures"
"$build/bench/meterline_bench" --rows="$rows" --history-idle="$idle" || status=$?
echo
echo "== soak: 10,000 refresh cycles against a chaotic provider (a fresh process)"
"$build/bench/meterline_bench" --soak=10000 --rows="$rows" || status=$?
echo
echo "== per-refresh cost over HTTPS: the app's refresh path and a bare Qt GET + synced file replace (fresh processes)"
"$build/bench/meterline_bench" --refresh-cost=20 --rows="$rows" || status=$?
echo
echo "== whole-process figures (idle window ${idle} s)"
"$build/bench/meterline_bench_process" --idle="$idle" --rows="$rows" || status=$?
echo
echo "== meterline status (idle window ${idle} s)"
"$build/bench/meterline_bench_status" --idle="$idle" --rows="$rows" || status=$?

echo
echo "== figures ($(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg))"
"$build/bench/meterline_bench" --print-table="$rows"
if [ $status -ne 0 ]; then
  echo "bench: a benchmark could not run (exit $status)" >&2
fi
exit $status

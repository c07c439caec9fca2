#!/usr/bin/env bash
# CI stage: the benchmark on the main (RelWithDebInfo) build, with the full 60-second
# idle window. Prints the figures; a figure over its goal is reported in the table and
# does not fail the stage, a benchmark that cannot run does.
#   BUILD_DIR=build scripts/stages/40-bench.sh
# Time limit: 15 min
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must name the build folder}"
BUILD_DIR="$BUILD_DIR" METERLINE_BENCH_IDLE=60 bash "$(dirname "$0")/../bench.sh"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, the engine instrumented too) in a build folder of their
# own and runs each one for a short, fixed time from its committed seed corpus. Fails
# on the first crash, leak, time-out or broken property.
#   FUZZ_SECONDS   time per target (default 20); as many targets at once as there are cores
# Time limit: 20 min
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-20}
build=${BUILD_DIR:-$root/build}-fuzz

# The newest clang here with its libFuzzer runtime (scripts/setup.sh --tests installs one).
cxx=""
for candidate in $(compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -t- -k2 -rn | uniq) clang++; do
  command -v "$candidate" >/dev/null || continue
  runtime=$("$candidate" -print-file-name=libclang_rt.fuzzer-x86_64.a)
  if [ -f "$runtime" ]; then
    cxx=$candidate
    break
  fi
done
[ -n "$cxx" ] || { echo "no clang with its libFuzzer runtime (scripts/setup.sh --tests installs one)" >&2; exit 1; }
cc=${cxx/clang++/clang}

echo "-- configuring $build with $cxx"
CC=$cc CXX=$cxx cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMETERLINE_FUZZ=ON -DMETERLINE_BUILD_APP=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

mapfile -t targets <fuzz/targets.txt
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in fuzz/targets.txt" >&2; exit 1; }

artifacts="$build/artifacts"
mkdir -p "$artifacts"
# One target: its log in $build/<name>.log, its exit status in $build/<name>.status.
fuzz() { # name
  local name=$1 exe="$build/fuzz/fuzz_$1" status=0
  # A fresh working corpus each run: the committed seeds stay as they are.
  local work="$build/corpus/$name"
  rm -rf "$work" && mkdir -p "$work"
  local dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "${dict[@]}" "$work" "fuzz/corpus/$name" \
    >"$build/$name.log" 2>&1 || status=$?
  echo "$status" >"$build/$name.status"
}

for name in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$name" ] || { echo "fuzz target $name was not built" >&2; exit 1; }
done
# A libFuzzer run keeps one core busy: as many at once as there are cores.
echo "-- fuzzing ${targets[*]}, ${seconds}s each, $(nproc) at a time"
running=0
for name in "${targets[@]}"; do
  if [ $running -ge "$(nproc)" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  rm -f "$build/$name.status"
  fuzz "$name" &
  running=$((running + 1))
done
wait || true

failed=()
for name in "${targets[@]}"; do
  if [ "$(cat "$build/$name.status" 2>/dev/null)" = 0 ]; then
    echo "-- $name"
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$name.log" || true
    tail -n 30 "$build/$name.log" | grep -E '^#[0-9]+[[:space:]]+DONE' || true
  else
    echo "!! $name failed; its log:" >&2
    tail -n 60 "$build/$name.log" >&2
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
echo "-- every fuzz target ran ${seconds}s without a fault"

#!/usr/bin/env bash
# Runs clang-tidy's bug-prone and performance checks (.clang-tidy) over our own code,
# engine/ and app/ (not tests/, fuzz/, bench/ or the generated moc files), as the build
# compiles it (its compile_commands.json). Fails on any finding and prints them.
#   BUILD_DIR=build scripts/stages/15-static-analysis.sh
# Time limit: 15 min
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${BUILD_DIR:-$root/build}

# One version: each clang-tidy release brings checks of its own under bugprone-* and
# performance-*. scripts/setup.sh reads this line.
tool=clang-tidy-14
runner=run-$tool
if ! command -v "$tool" >/dev/null || ! command -v "$runner" >/dev/null; then
  echo "static analysis: this check needs $tool and $runner, which are not installed;" >&2
  echo "scripts/setup.sh --tests installs them where apt offers them." >&2
  exit 1
fi
[ -f "$build/compile_commands.json" ] ||
  { echo "static analysis: no $build/compile_commands.json (configure the build first)" >&2; exit 1; }

# Our sources by their path in this checkout: the build folder's generated files are
# not under $root/engine or $root/app, whatever folder the build is in.
ours="^$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')/(engine|app)/"
echo "-- $tool over engine/ and app/ ($build/compile_commands.json)"
log="$build/static-analysis.log"
status=0
# The runner always asks for colours; the log is plain text.
"$runner" -clang-tidy-binary "$(command -v "$tool")" -p "$build" -j"$(nproc)" -quiet \
  -header-filter="$ours" "$ours" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$log" || status=$?
# A finding in a header comes once for each source that includes it: counted once.
findings=$({ grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$log" || true; } | sort -u | wc -l)
if [ "$status" -ne 0 ] || [ "$findings" -gt 0 ]; then
  # The findings with their source lines and notes, not the runner's command lines.
  grep -vE "^([^ ]*$tool |[0-9]+ warnings? (and [0-9]+ errors? )?generated\.|Suppressed [0-9]+ warnings|Use -header-filter|Enabled checks:|Running clang-tidy)" "$log" >&2 || true
  echo "static analysis: $findings findings (status $status); the whole output is in $log" >&2
  exit 1
fi
echo "-- no findings"

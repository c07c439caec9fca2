#!/usr/bin/env bash
# Fails when a C++ source in the repository differs from what .clang-format makes of it.
#   scripts/check-format.sh          list the files that need formatting
#   scripts/check-format.sh --fix    format them in place
set -euo pipefail
cd "$(dirname "$0")/.."

# One version: each clang-format release formats some constructs differently.
# scripts/setup.sh reads this line.
tool=clang-format-14
if ! command -v "$tool" >/dev/null; then
  echo "check-format: this check needs $tool, which is not installed. scripts/setup.sh --tests" >&2
  echo "installs it where apt offers it (Debian 12, Ubuntu 24.04); where it does not (Debian 13)," >&2
  echo "the check cannot run: another version's output would differ." >&2
  exit 1
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.h.in')
if [ "${1:-}" = "--fix" ]; then
  "$tool" -i "${files[@]}"
  exit 0
fi

bad=()
for f in "${files[@]}"; do
  "$tool" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: not formatted by .clang-format ($tool):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "Run scripts/check-format.sh --fix." >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"

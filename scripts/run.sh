#!/usr/bin/env bash
# Installs what building and running need (scripts/setup.sh, no test tools), builds
# Meterline without its tests and starts it in the tray.
#   scripts/run.sh          build (in build/) and start the app
# The app keeps running in the tray; quit it from its menu ("Quit").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# build/ is shared with scripts/test.sh and scripts/bench.sh. A folder they configured
# with the tests stays so: only the app is built there, and the next test or benchmark
# run finds its build as it left it. A new folder is configured without the tests, which
# need the tools only scripts/test.sh installs; scripts/test.sh turns them on later and
# reuses these objects (under CI=true warnings are errors in both, as in CI).
if ! grep -qx 'BUILD_TESTING:BOOL=ON' build/CMakeCache.txt 2>/dev/null; then
  werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DMETERLINE_WERROR=$werror >/dev/null
fi
cmake --build build -j"$(nproc)" --target meterline
exec build/app/meterline

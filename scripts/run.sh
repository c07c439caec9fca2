#!/usr/bin/env bash
# Installs what building and running need (scripts/setup.sh, no test tools), builds
# Meterline without its tests and starts it in the tray.
#   scripts/run.sh          build (in build/) and start the app
# The app keeps running in the tray; quit it from its menu ("Quit").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# Without the tests, which need the tools only scripts/test.sh installs. Under CI=true
# warnings are errors, as in scripts/test.sh, whose build then reuses these objects.
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DMETERLINE_WERROR=$werror >/dev/null
cmake --build build -j"$(nproc)" --target meterline
exec build/app/meterline

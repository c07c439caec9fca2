#!/usr/bin/env bash
# Sets the machine up, builds Meterline and starts it in the tray.
#   scripts/run.sh          build (in build/) and start the app
# The app keeps running in the tray; quit it from its menu ("Quit").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target meterline
exec build/app/meterline

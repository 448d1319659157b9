#!/usr/bin/env bash
# Installs what is missing, builds everything in Release with assertions, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh dev
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBUS_ASSERTIONS=ON
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"

# Reliability stages, each in its own build folder: address + undefined-behaviour sanitizers, a minute of
# every fuzz target, thread sanitizer (scripts/check-reliability.sh). NIMBUS_RELIABILITY=0 skips them for a
# quicker local run.
if [ "${NIMBUS_RELIABILITY:-1}" != 0 ]; then
  bash scripts/check-reliability.sh
fi

#!/usr/bin/env bash
# Installs what is missing, builds everything in Release with assertions, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBUS_ASSERTIONS=ON
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"

# Reliability stages: sanitizer build, short fuzz runs, thread sanitizer (scripts/check-reliability.sh).
# Opt-in for now (NIMBUS_RELIABILITY=1): they add three more builds.
if [ "${NIMBUS_RELIABILITY:-0}" != 0 ]; then
  bash scripts/check-reliability.sh
fi

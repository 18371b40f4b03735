#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the page and bridge tests in headless
# Chromium, the window smoke test under Xvfb, and the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test

jobs=$(nproc)
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs" --target hub_tests
ctest --preset asan -j "$jobs"
echo "All tests passed."

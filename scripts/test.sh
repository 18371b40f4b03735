#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the page and bridge tests in headless
# Chromium, the window smoke test under Xvfb, the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test

# The sources follow the repository's own .clang-format; a file that differs fails the run.
mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests tools bench -name '*.cpp' -o -name '*.h')
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "Formatting differs from .clang-format: run clang-format -i on the files above." >&2
  exit 1
fi

jobs=$(nproc)
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs" --target hub_tests
ctest --preset asan -j "$jobs"

cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target hub_tests
ctest --preset tsan -j "$jobs"
echo "All tests passed."

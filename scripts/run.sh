#!/usr/bin/env bash
# Builds Skarnel Hub and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

cmake --preset release
cmake --build --preset release -j "$(nproc)"

if [[ ! -x build-release/skarnel-hub ]]; then
  echo "Skarnel Hub's core was built (build-release/libhub_core.a), but the desktop window is not part of this build yet."
  exit 0
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found. Start Skarnel Hub on a desktop, or under a virtual display:"
  echo "  xvfb-run -a dbus-run-session build-release/skarnel-hub"
  exit 1
fi
exec build-release/skarnel-hub "$@"

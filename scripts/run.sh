#!/usr/bin/env bash
# Builds Skarnel Hub and starts its window on this desktop.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

cmake --preset release
cmake --build --preset release -j "$(nproc)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: Skarnel Hub is a desktop program and needs one. Start it on a desktop, or"
  echo "under a virtual display with its own session bus:"
  echo "  xvfb-run -a -s '-screen 0 1600x1000x24' dbus-run-session build-release/skarnel-hub"
  exit 1
fi
exec build-release/skarnel-hub "$@"

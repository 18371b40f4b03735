#!/usr/bin/env bash
# Installs the Debian packages a build (and, with "test", a test run) needs; only what is missing.
# Safe to run again.
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libsodium-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxcb1-dev libarchive-dev
  nodejs
)
# The page's own font has Latin letters only: these draw the other scripts of its 30 languages
# (Japanese, Chinese, Korean; Thai, Devanagari, Arabic; DejaVu for Greek, Cyrillic and Hebrew), in
# the program's window and in the page tests alike.
font_packages=(fonts-dejavu-core fonts-noto-cjk fonts-noto-ui-core)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
  minisign openssl python3 xvfb xauth dbus dbus-x11 x11-utils imagemagick
  chromium locales libxcb-xtest0-dev libarchive-tools
)

wanted=("${build_packages[@]}" "${font_packages[@]}")
if [[ "${1:-}" == "test" ]]; then
  wanted+=("${test_packages[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The page's font comes from npm at build time. Debian's nodejs ships npm separately; a node from
# elsewhere brings its own.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs everything the build, the tests and the program need on Debian 12.
# Safe to run again: apt-get and npm ci skip what is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache git python3
  clang-14 libclang-rt-14-dev clang-format-14
  rapidjson-dev libexpected-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libcurl4-openssl-dev libzip-dev libarchive-dev libbz2-dev libzstd-dev liblzma-dev zlib1g-dev
  libvorbis-dev libogg-dev libpng-dev libtbb-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  xvfb xauth dbus-x11 at-spi2-core xdotool x11-utils
  chromium fonts-dejavu-core
  7zip p7zip-full libarchive-tools tar unar unzip zip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node.js 20 with npm comes with the machine image; only install it where it is missing.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi

if [ -f ui/package-lock.json ]; then
  (cd ui && npm ci --no-audit --no-fund)
fi

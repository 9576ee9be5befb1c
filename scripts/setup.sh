#!/usr/bin/env bash
# Installs everything the build, the tests and the program need on Debian 12.
# Safe to run again, and quick then: apt-get runs only for packages that are missing, and npm ci
# only when ui/package-lock.json differs from the one the last install was made from.
set -euo pipefail
cd "$(dirname "$0")/.."

# The page's build and test tools need Node.js 20.19 or newer with npm (on 22, 22.13 or newer;
# 21 and 23 are not supported by them). Debian 12's own nodejs is 18, too old, so it is not
# installed from here: the set-up stops first and says what to install.
node_version=""
command -v node >/dev/null 2>&1 && node_version=$(node -p 'process.versions.node' 2>/dev/null || true)
node_fits() {
  local major minor
  IFS=. read -r major minor _ <<<"$1"
  [[ "$major" =~ ^[0-9]+$ && "$minor" =~ ^[0-9]+$ ]] || return 1
  ((major == 20 && minor >= 19)) || ((major == 22 && minor >= 13)) || ((major >= 24))
}
if [ -z "$node_version" ] || ! node_fits "$node_version"; then
  found=${node_version:+Node.js $node_version}
  echo "setup.sh: the page's tools need Node.js 20.19 or newer (20.19+, 22.13+ or 24+) with npm;" \
    "found ${found:-no Node.js}." >&2
  echo "setup.sh: install Node.js 20.19 or newer together with npm (Debian 12's own nodejs" \
    "package is 18, too old), put it on PATH and run this again." >&2
  exit 1
fi
if ! npm --version >/dev/null 2>&1; then
  echo "setup.sh: Node.js $node_version is here but npm is not; install the npm that comes" \
    "with Node.js $node_version, put it on PATH and run this again." >&2
  exit 1
fi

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

# One query for all of them: a second run spends well under a second here.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm ci deletes node_modules and installs it again, so it runs only when the lock file changed
# since the last install; the stamp is written after a complete install and lives inside
# node_modules, so a removed or half-installed node_modules installs again.
if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.tarravel-installed-lock
  if ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-audit --no-fund)
    cp ui/package-lock.json "$stamp"
  fi
fi

#!/usr/bin/env bash
# Installs the Debian packages Quenvale builds, runs and tests with, when missing.
# Packages named as arguments are installed too: the benchmarks and screenshot
# scripts name the peer tools they measure against or draw with.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev qt6-qpa-plugins
  libjpeg62-turbo-dev libjpeg-turbo-progs libexiv2-dev libpng-dev nettle-dev libxxhash-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth fonts-liberation
  clang libclang-rt-14-dev dosfstools
)
packages+=("$@")
if [ "${QUENVALE_WITH_BROWSER_TESTS:-0}" = 1 ]; then
  packages+=(chromium)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

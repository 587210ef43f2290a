#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the fuzz targets (clang with
# its libFuzzer runtime), the data generators and the README's console example
# (nc) need.
# Runs apt-get update only when something is missing, so a prepared machine pays nothing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libsdl2-mixer-dev
  liblua5.2-dev
  libboost-dev libboost-system-dev libboost-filesystem-dev
  ttf-bitstream-vera
  xvfb xauth xdotool
  sox vorbis-tools
  python3
  netcat-openbsd
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

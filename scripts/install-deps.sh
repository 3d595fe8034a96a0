#!/usr/bin/env bash
# Installs the Debian packages the build, tests, demo and benchmarks need.
# As root it installs what is missing with apt-get; otherwise it names them.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  googletest libgtest-dev
  openjdk-17-jdk-headless junit4
  libjpeg62-turbo-dev libturbojpeg0-dev libjpeg-turbo-progs libgif-dev libpng-dev libimagequant-dev
  g++-arm-linux-gnueabihf qemu-user
  clang libclang-rt-14-dev
  imagemagick libimage-exiftool-perl libbenchmark-dev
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

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

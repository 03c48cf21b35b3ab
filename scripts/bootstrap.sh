#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Ardmark needs.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6svg6 libgl-dev libglx-dev libegl-dev libxkbcommon-dev
  libsqlite3-dev sqlite3 libpq-dev postgresql libcli11-dev libfmt-dev libsodium-dev nlohmann-json3-dev libzip-dev
  libgtest-dev libgmock-dev libbenchmark-dev libopencv-dev libjpeg62-turbo-dev libtiff-dev libpng-dev
  clang clang-format clang-tidy libclang-rt-14-dev
  python3 python3-dbfread python3-dbf python3-aiosmtpd python3-pyftpdlib python3-openssl openssl zip unzip
  libcurl4-openssl-dev
  poppler-utils xvfb xauth fonts-liberation fonts-dejavu-core
  sane-utils libsane1
  dpkg-dev debhelper lintian librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "bootstrap: all packages present"
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

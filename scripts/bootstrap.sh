#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Ardmark needs; with --demo
# only what building the program and running the demo need.
# Safe to run again: it only calls apt-get when something is missing, and needs no root then.
# Without root it installs through sudo when sudo is there; else it names what is missing and
# how to install it, and stops.
set -euo pipefail

demo_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libglx-dev libegl-dev libxkbcommon-dev libqt6svg6
  libsqlite3-dev libpq-dev libcli11-dev libfmt-dev libsodium-dev nlohmann-json3-dev libzip-dev
  libopencv-dev libjpeg62-turbo-dev libtiff-dev libpng-dev libcurl4-openssl-dev
  poppler-utils fonts-liberation fonts-dejavu-core
)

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
  r-base-core r-cran-psych
  dpkg-dev debhelper lintian librsvg2-bin
)

if [ "${1:-}" = "--demo" ]; then packages=("${demo_packages[@]}"); fi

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

echo "bootstrap: missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "bootstrap: installing them needs root; as root, run:" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    echo "then run this again (it needs no root once they are there)." >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

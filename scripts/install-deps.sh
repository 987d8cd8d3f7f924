#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests need,
# only those that are missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-dev pkg-config
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools
  libtinyxml-dev libqrencode-dev libudev-dev libxcb-randr0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpolyclipping-dev libboost-dev
  xvfb xauth xserver-xephyr
  umockdev libumockdev-dev
  fonts-wqy-microhei qttranslations5-l10n
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]}; run as root to install them" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests need,
# only those that are missing.
#   install-deps.sh                   everything (build, run, test)
#   install-deps.sh --build [PKG...]  only what compiling needs, and PKG...
set -euo pipefail
build=(
  cmake ninja-build g++ clang pkg-config
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools
  libtinyxml-dev libqrencode-dev libudev-dev libxcb-randr0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpolyclipping-dev libboost-dev libumockdev-dev
)
if [ "${1:-}" = --build ]; then
  packages=("${build[@]}" "${@:2}")
else
  # debootstrap makes the Debian 13 system scripts/debian13-check.sh compiles in;
  # lld links the test build; x11-utils asks the tests' X servers whom they
  # answer.
  packages=(
    "${build[@]}" libclang-rt-dev lld
    xvfb xauth xserver-xephyr x11-utils umockdev
    fonts-wqy-microhei qttranslations5-l10n debootstrap
  )
fi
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

#!/usr/bin/env bash
# Installs what the build, the tests, the package and the benchmarks need on Debian 12
# (the list is explained in README.md). Only missing packages are installed: when
# dpkg-query finds them all, apt-get is not run at all.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config
      qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      clang-14 libclang-rt-14-dev
      zip unzip zlib1g-dev libdeflate-dev libssl-dev libb2-dev xvfb xauth python3 ccache
      libbz2-dev liblzma-dev libzstd-dev 7zip libarchive-tools xz-utils zstd
      dpkg-dev file desktop-file-utils appstream groff-base)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Idempotent; runs unattended as root, or through sudo for another user.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgdal-dev gdal-bin
  libhdf4-alt-dev
  libsimpleini-dev
  libcli11-dev
  zlib1g-dev
  libcairo2-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  python3-gdal python3-numpy
  python3-dev pybind11-dev python3-pytest
  python3-distributed
  python3-satpy python3-pyresample python3-geotiepoints
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q </dev/null
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null

#!/usr/bin/env bash
# Checks for the Debian packages that the build, the tests, the benchmarks
# and the demo need; installs the missing ones when run as root, otherwise
# prints the command to run.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  lv2-dev liblilv-dev lilv-utils sordi
  libgtest-dev libbenchmark-dev
  sox
  clang libclang-rt-14-dev
  valgrind
  mda-lv2
  jackd2 libjack-jackd2-dev jalv
  libx11-dev libcairo2-dev fonts-dejavu-core
  libxtst-dev xvfb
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

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

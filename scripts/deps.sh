#!/usr/bin/env bash
# Checks for the Debian packages that a target needs; installs the missing
# ones when run as root, otherwise prints the command to run.
#
# Usage: deps.sh build   what building and installing the plug-in needs
#        deps.sh test    that, and what the tests, the benchmarks, the
#                        sanitizer builds and the demo need
set -euo pipefail

what=${1:-test}

# Building the plug-in and its UI: a compiler, CMake, the LV2 headers, Xlib,
# cairo and the UI's font.
build_packages=(
  g++ cmake make pkg-config
  lv2-dev
  libx11-dev libcairo2-dev fonts-dejavu-core
)

# Testing, benchmarking and the demo: the test frameworks, lilv and its
# tools (hosts and validators), audio tools, valgrind, clang for the
# sanitizer builds, JACK with jalv, the benchmark's peer plug-ins, and a
# private X server with XTest for the UI.
test_packages=(
  libgtest-dev libbenchmark-dev
  liblilv-dev lilv-utils sordi
  sox
  valgrind
  clang
  mda-lv2
  jackd2 libjack-jackd2-dev jalv
  libxtst-dev xvfb
)

case $what in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: deps.sh build|test" >&2
    exit 2
    ;;
esac

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing_of() {
  local p
  for p in "$@"; do
    installed "$p" || echo "$p"
  done
}

install_missing() {
  local missing
  mapfile -t missing < <(missing_of "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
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
}

install_missing "${packages[@]}"

# The sanitizers' runtime belongs to the clang that is installed: Debian
# ships it in libclang-rt-N-dev from clang 14 on (in libclang-common-N-dev,
# a dependency of clang, before that).
if [ "$what" = test ]; then
  clang_major=$(clang -dumpversion 2>/dev/null | cut -d. -f1)
  runtime=libclang-rt-${clang_major}-dev
  if [ -n "$clang_major" ] && ! installed "$runtime"; then
    # The package lists may be older than the clang installed.
    if ! apt-cache show "$runtime" >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
      apt-get update -qq
    fi
    if apt-cache show "$runtime" >/dev/null 2>&1; then
      install_missing "$runtime"
    fi
  fi
fi

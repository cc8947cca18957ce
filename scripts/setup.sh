#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
#   scripts/setup.sh          what the module, its companion and the demo need
#   scripts/setup.sh --test   and what the test suite needs as well
#   scripts/setup.sh --windows  what scripts/windows.sh needs: the MinGW-w64
#                             cross compilers, Wine and GoogleTest's sources
set -euo pipefail

packages=(cmake make g++ pkg-config binutils
          lua5.1 luajit liblua5.1-0-dev libluajit-5.1-dev
          libsleef-dev libpng-dev libjpeg62-turbo-dev)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(libgtest-dev libbenchmark-dev   # the benchmark is built with the tests, not run
             clang libclang-rt-14-dev llvm   # AddressSanitizer, libFuzzer, llvm-symbolizer
             valgrind
             lua5.2 lua5.3 lua5.4 liblua5.2-dev liblua5.3-dev liblua5.4-dev
             luarocks
             love xvfb xauth libgl1-mesa-dri)   # the LÖVE example, headless
fi
if [[ "${1:-}" == "--windows" ]]; then
  packages=(cmake make gcc pkg-config
            g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest)
fi

native=$(dpkg --print-architecture)
missing=()
for p in "${packages[@]}"; do
  # One line per installed architecture (a cross-build adds foreign ones):
  # the machine's own or "all" counts.
  dpkg-query -W -f='${Architecture} ${Status}\n' "$p" 2>/dev/null \
    | grep -Eq "^($native|all) install ok installed$" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

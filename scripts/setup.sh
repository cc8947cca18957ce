#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
#   scripts/setup.sh          what the module, its companion and the demo need
#   scripts/setup.sh --test   and what the test suite needs as well
#   scripts/setup.sh --test --aarch64
#                             and the cross-built tests on Linux aarch64 (and
#                             --armhf: 32-bit ARM) under qemu user-mode
#                             emulation: the cross compiler, the target's
#                             -dev packages beside the native ones, and the
#                             target's lua5.1 and luajit unpacked into
#                             build/<arch>/sysroot
#   scripts/setup.sh --windows  what scripts/windows.sh needs: the MinGW-w64
#                             cross compilers, Wine and GoogleTest's sources
#   scripts/setup.sh --macos  what scripts/macos.sh needs: LLVM 14's tools
#                             (llvm-lipo-14, llvm-ar-14, the Mach-O checks'
#                             tools), its Mach-O linker ld64.lld-14, and npm,
#                             which fetches its compiler
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ pkg-config binutils
          lua5.1 luajit liblua5.1-0-dev libluajit-5.1-dev
          libsleef-dev libhwy-dev libpng-dev libjpeg62-turbo-dev libexif-dev
          libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev   # narvolen-warp's video (FFmpeg)
          )
test=0 windows=0 macos=0 cross=()
for arg in "$@"; do
  case "$arg" in
    --test) test=1 ;;
    --aarch64) cross+=(arm64) ;;
    --armhf) cross+=(armhf) ;;
    --windows) windows=1 ;;
    --macos) macos=1 ;;
    *) echo "usage: $0 [--test] [--aarch64] [--armhf] [--windows] [--macos]" >&2; exit 2 ;;
  esac
done
if [[ $test == 1 ]]; then
  packages+=(libgtest-dev libbenchmark-dev   # the benchmark is built with the tests, not run
             clang libclang-rt-14-dev llvm   # AddressSanitizer, libFuzzer, llvm-symbolizer
             valgrind
             imagemagick                       # CMYK JPEG made and read for comparison
             lua5.2 lua5.3 lua5.4 liblua5.2-dev liblua5.3-dev liblua5.4-dev
             luarocks git                      # git: the release rock test clones the checkout
             mandoc man-db                     # the manual page's check, and man in the install test
             ffmpeg                            # the video tests make their clips and probe the outputs
             love xvfb xauth libgl1-mesa-dri    # the LÖVE example, headless
             util-linux                        # setsid and script, for narvolen-warp's tests
             parallel rsync openssh-server openssh-client)  # narvolen-warp spread over hosts by GNU parallel
fi
if [[ $windows == 1 ]]; then
  packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest)
fi
if [[ $macos == 1 ]]; then
  packages+=(llvm-14 lld-14)
  # Debian's npm, unless one came with another build of Node.js, which
  # Debian's would conflict with.
  command -v npm > /dev/null || packages+=(npm)
fi

# The target's libraries are Multi-Arch: same and install beside the native
# ones. Its interpreters are Multi-Arch: foreign: installed as :arm64 they
# would replace the native lua5.1 and luajit, so they are only unpacked.
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
update=0
for arch in "${cross[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $sudo dpkg --add-architecture "$arch"
    update=1
  fi
  packages+=(qemu-user "crossbuild-essential-$arch")
  for p in liblua5.1-0-dev libluajit-5.1-dev libsleef-dev libhwy-dev libpng-dev libjpeg62-turbo-dev libexif-dev \
           libgtest-dev libreadline8; do
    packages+=("$p:$arch")
  done
done

# A name without an architecture means the native one (or "all"): with the
# target's packages installed too, dpkg-query lists one line per architecture.
native=$(dpkg --print-architecture)
missing=()
for p in "${packages[@]}"; do
  want="($native|all)"
  [[ "$p" == *:* ]] && want=${p#*:}
  dpkg-query -W -f='${Architecture} ${Status}\n' "$p" 2>/dev/null |
    grep -Ex "$want install ok installed" > /dev/null || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 || $update == 1 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  [[ ${#missing[@]} -eq 0 ]] ||
    $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

# build/<arch>/sysroot: the target's lua5.1 and luajit, for qemu -L.
for arch in "${cross[@]}"; do
  case "$arch" in arm64) name=aarch64 ;; *) name=$arch ;; esac
  sysroot="build/$name/sysroot"
  [[ -x "$sysroot/usr/bin/lua5.1" && -x "$sysroot/usr/bin/luajit" ]] && continue
  debs=$(mktemp -d)
  chmod a+rwx "$debs"  # apt's download user writes there when this runs as root
  (cd "$debs" && apt-get download -qq "lua5.1:$arch" "luajit:$arch")
  mkdir -p "$sysroot"
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
  rm -rf "$debs"
done

# shellcheck shell=bash
# The source releases the cross-builds must name where they are missing,
# "file:SHA-256", as the tests expect them (written out here, not read from
# scripts/lib/cross.sh, which they check). Sourced by the tests of
# scripts/windows.sh, scripts/macos.sh and scripts/release.sh.
sleef_release=sleef-3.6.1.tar.gz:68a96af4ff55a8052b68a09d8caabe6eeb5c0f9b67ea61af8a9c9e37a43c1dac
luajit_release=luajit-2.1.0-beta3-git20220320.tar.gz:17a8c66e82a411585c2ac3ae6a12d000583b0baa0549d1ff1dfb71690524052c
lua_release=lua-5.1.5.tar.gz:2640fc56a795f29d28ef15e13c34a47e223960b0240e8cb0a82d9b0738695333
highway_release=highway-1.0.3.tar.gz:7a3bb409afba760d1375592f0147eafa2d01ba91c44b2c5f3aef69835d58e57a
# Every one of them, which the Windows build and the release need.
all_releases=("$sleef_release" "$luajit_release" "$lua_release" "$highway_release")

# Fails unless TEXT names RELEASE ("file:SHA-256") on a line of its own with
# where it comes from, as "  file: from ORIGIN; sha256 SUM".
expect_release_line() {  # text, release
  grep -q "^  ${2%%:*}: from .*; sha256 ${2#*:}$" <<< "$1" \
    || { echo "${2%%:*} not named with its origin and SHA-256:"; echo "$1"; exit 1; }
}

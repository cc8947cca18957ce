#!/usr/bin/env bash
# Writes a release of the committed HEAD into dist/, at the version of
# CMakeLists.txt's project():
#   narvolen-<version>.tar.gz       the sources (git archive), under narvolen-<version>/
#   narvolen-<version>-1.rockspec   narvolen-scm-1.rockspec with that version, and
#                                   the tarball's release address and MD5 as source
#   narvolen-<version>-1.src.rock   both in one zip: luarocks install builds from it
#                                   and fetches nothing
#   narvolen-<version>-windows-x64.zip
#                                   from scripts/windows.sh --package and
#   narvolen-<version>-macos.zip    from scripts/macos.sh --package, when the
#                                   directory NARVOLEN_THIRD_PARTY names
#                                   (scripts/lib/third_party.sh's default) has
#                                   the source releases they cross-build from;
#                                   else each missing one is named, with where
#                                   it comes from and its SHA-256
# The tree must match HEAD: the Windows and macOS zips are built from the working tree,
# the rest from HEAD.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cross_name=release cross_dir=$root/dist
# shellcheck source=scripts/lib/cross.sh
. scripts/lib/cross.sh

fail() { echo "scripts/release.sh: $*" >&2; exit 1; }
[[ -z $(git status --porcelain --untracked-files=no) ]] ||
  fail "the working tree differs from HEAD; commit or stash first"
version=$(git show HEAD:CMakeLists.txt | sed -n 's/^project(Narvolen VERSION \([^ ]*\).*/\1/p')
[[ -n $version ]] || fail "no version in CMakeLists.txt's project()"
git show HEAD:CHANGELOG.md | grep -q "^## $version\$" || fail "CHANGELOG.md has no section '## $version'"

name=narvolen-$version
rockspec=$name-1.rockspec
mkdir -p dist
rm -f "dist/$name.tar.gz" "dist/$rockspec" "dist/$name-1.src.rock"
git archive --format=tar.gz --prefix="$name/" -o "dist/$name.tar.gz" HEAD
md5=$(md5sum "dist/$name.tar.gz" | cut -d' ' -f1)

# The release's rockspec: the version line and the source table replaced.
git show HEAD:narvolen-scm-1.rockspec | awk -v version="$version" -v name="$name" -v md5="$md5" '
  /^version = / { print "version = \"" version "-1\""; next }
  /^source = \{/ {
    print "source = {"
    print "  -- The release tarball; the host is a placeholder until the project is"
    print "  -- published. The .src.rock holds the tarball itself, so installing from"
    print "  -- it fetches nothing."
    print "  url = \"https://git.example.org/narvolen/narvolen/releases/download/v" version "/" name ".tar.gz\","
    print "  md5 = \"" md5 "\","
    print "  dir = \"" name "\","
    print "}"
    in_source = 1; next
  }
  in_source { if (/^\}/) in_source = 0; next }
  { print }' > "dist/$rockspec"
grep -q "^version = \"$version-1\"$" "dist/$rockspec" && grep -q "md5 = \"$md5\"" "dist/$rockspec" ||
  fail "narvolen-scm-1.rockspec has no 'version = ' line or 'source = {' table to replace"

# A .src.rock is a zip of the rockspec and the source archive, side by side,
# as luarocks pack makes it (which would download the source first); CMake
# writes zips, as for the Windows one.
(cd dist && cmake -E tar cf "$name-1.src.rock" --format=zip "$rockspec" "$name.tar.gz")

check_releases scripts/release.sh
if [[ ${#absent[@]} -eq 0 ]]; then
  scripts/windows.sh --package
  scripts/macos.sh --package
else
  echo "scripts/release.sh: no Windows zip and no macOS zip, which need these source releases" \
       "in $third_party (or in the directory NARVOLEN_THIRD_PARTY names):"
  list_absent
fi
echo "== release $version in dist/:"
(cd dist && ls -1 "$name".* "$name"-* | sed 's/^/   /')

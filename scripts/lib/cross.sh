# shellcheck shell=bash disable=SC2154
# (root, cross_name and cross_dir are the sourcing script's.)
# What the cross-builds (scripts/windows.sh, scripts/macos.sh) and
# scripts/release.sh share, sourced by each after it has set:
#   root         the checkout
#   cross_name   "windows" or "macos", for the steps' lines
#   cross_dir    the build's directory (its logs go to cross_dir/logs)
# It sets third_party, the directory of the source releases.

# shellcheck source=scripts/lib/third_party.sh
. "$root/scripts/lib/third_party.sh"

# The source releases the cross-builds take, each as
# "file|SHA-256|where it comes from".
cross_releases=(
  "sleef-3.6.1.tar.gz|68a96af4ff55a8052b68a09d8caabe6eeb5c0f9b67ea61af8a9c9e37a43c1dac|SLEEF's upstream repository at tag 3.6.1"
  "luajit-2.1.0-beta3-git20220320.tar.gz|17a8c66e82a411585c2ac3ae6a12d000583b0baa0549d1ff1dfb71690524052c|Debian 12's luajit source package (its orig tarball, repacked under one top directory)"
  "lua-5.1.5.tar.gz|2640fc56a795f29d28ef15e13c34a47e223960b0240e8cb0a82d9b0738695333|Debian 12's lua5.1 source package (its orig tarball, the upstream release)"
  "highway-1.0.3.tar.gz|7a3bb409afba760d1375592f0147eafa2d01ba91c44b2c5f3aef69835d58e57a|Highway's upstream repository at tag 1.0.3 (git archive)"
)

# check_releases SCRIPT [FILE...]: the named releases (all without names)
# checked in third_party against their SHA-256; a file that differs ends
# the script, naming it. Those absent are left in `absent`, as their
# records in cross_releases.
check_releases() {
  local script=$1 record file sum origin
  shift
  absent=()
  for record in "${cross_releases[@]}"; do
    IFS='|' read -r file sum origin <<< "$record"
    [[ $# -eq 0 || " $* " == *" $file "* ]] || continue
    if [[ ! -f $third_party/$file ]]; then
      absent+=("$record")
    elif ! echo "$sum  $third_party/$file" | sha256sum --check --status; then
      echo "$script: $third_party/$file does not have the SHA-256 $sum" >&2
      exit 1
    fi
  done
}

# The records in `absent`, one line each: "  file: from origin; sha256 sum".
list_absent() {
  local record file sum origin
  for record in "${absent[@]}"; do
    IFS='|' read -r file sum origin <<< "$record"
    echo "  $file: from $origin; sha256 $sum"
  done
}

# step NAME LOG COMMAND...: runs the command with its output in the log,
# and fails by NAME at the first command of it that fails. Bash ignores
# set -e in a function run as a condition (if, !, ||), so that the function
# would succeed whenever its last command did; the command runs instead in a
# subshell of its own with set -e, called as a plain command, and its status
# is kept. (So step itself is called as a plain command, or last beside ||,
# never as a condition.)
step() {
  local name=$1 log=$cross_dir/logs/$2.log start=$SECONDS status errexit=+e
  shift 2
  echo "== $cross_name: $name"
  [[ $- == *e* ]] && errexit=-e
  set +e
  (set -e; "$@") > "$log" 2>&1
  status=$?
  set "$errexit"
  if [[ $status -ne 0 ]]; then
    tail -40 "$log"
    echo "$cross_name: $name failed, see $log" >&2
    return 1
  fi
  echo "== $cross_name: $name done in $((SECONDS - start)) s"
}

unpack() {  # tarball, directory: a fresh copy of the sources
  rm -rf "$2" && mkdir -p "$2"
  tar -xzf "$1" -C "$2" --strip-components=1
}

# SLEEF as both builds take it: its library and code generators alone.
sleef_features=(-DCMAKE_BUILD_TYPE=Release -DSLEEF_BUILD_DFT=OFF -DSLEEF_BUILD_QUAD=OFF
                -DSLEEF_BUILD_TESTS=OFF -DSLEEF_BUILD_GNUABI_LIBS=OFF -DSLEEF_SHOW_CONFIG=OFF)

# SLEEF's code generators, which run on this machine during a cross-build
# (its NATIVE_BUILD_DIR), built natively.
build_sleef_native() {  # sources, build directory
  rm -rf "$2"
  cmake -S "$1" -B "$2" "${sleef_features[@]}"
  cmake --build "$2" -j "$(nproc)" --target mkrename mkalias mkdisp addSuffix
}

project_version() {  # of CMakeLists.txt's project()
  sed -n 's/^project(Narvolen VERSION \([^ ]*\).*/\1/p' "$root/CMakeLists.txt"
}

# What both zips hold, staged in cross_dir/package/NAME (left in `stage`): the
# module, LICENSE, packaging/<cross_name>/USING-WITH-LOVE.txt, the GPU twin
# (Narvolen/gpu.lua, to go beside a game's main.lua) and the licences of
# SLEEF and Highway, from their sources in cross_dir.
stage_package() {  # name, module file
  stage=$cross_dir/package/$1
  rm -rf "$cross_dir/package" && mkdir -p "$stage/licenses"
  cp "$2" "$root/LICENSE" "$root/packaging/$cross_name/USING-WITH-LOVE.txt" "$stage/"
  mkdir "$stage/Narvolen" && cp "$root/Narvolen/gpu.lua" "$stage/Narvolen/"
  cp "$cross_dir/sleef-src/LICENSE.txt" "$stage/licenses/SLEEF-LICENSE.txt"
  cp "$cross_dir/hwy-src/LICENSE" "$stage/licenses/Highway-LICENSE.txt"
}

# The staged directory as dist/NAME.zip, and what it holds.
write_zip() {  # staged directory
  local name
  name=$(basename "$1")
  mkdir -p "$root/dist"
  rm -f "$root/dist/$name.zip"
  (cd "$1/.." && cmake -E tar cf "$root/dist/$name.zip" --format=zip "$name")
  echo "== $cross_name: dist/$name.zip"
  (cd "$1/.." && find "$name" -type f | sort)
}

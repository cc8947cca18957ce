#!/usr/bin/env bash
# Checks the universal macOS Narvolen.so with LLVM 14's Mach-O tools, as far
# as a file can show what the loader of a Mac will do with it:
#   - one arm64 and one x86_64 slice, each a bundle for macOS 11.0 or later;
#   - each links /usr/lib/libSystem.B.dylib and nothing else;
#   - each exports _luaopen_Narvolen and nothing else (nothing of Narvolen,
#     Highway, SLEEF, Lua or the C++ runtime), and defines no Lua function;
#   - every Lua C API function it calls is left undefined and bound by
#     flat-namespace lookup (in the host that loads it), every other
#     undefined symbol is bound to libSystem;
#   - the arm64 slice carries an ad-hoc code signature, without which Apple
#     silicon loads no code, and NEON kernels: the .2d (double-vector)
#     instructions inside narvolen's N_NEON functions are counted;
#   - the x86_64 slice has the AVX2 and AVX-512 kernels: the ymm and zmm
#     instructions inside narvolen's N_AVX2 and N_AVX3 functions.
# usage: check_macho.sh build/macos/Narvolen.so
set -euo pipefail
file=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passed=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "ok   $*"; passed=$((passed + 1)); }

archs=$(llvm-lipo-14 -archs "$file" | tr ' ' '\n' | sort | xargs)
if [[ $archs == "arm64 x86_64" ]]; then pass "universal: $archs"; else fail "slices: '$archs', not arm64 and x86_64"; fi

be32() {  # file, offset: the big-endian 32-bit word there, in hex
  od -An -tx1 -j "$2" -N 4 "$1" | tr -d ' \n'
}

# The flags of the ad-hoc signature's code directory, or nothing.
signature_flags() {  # thin file
  local at count i type offset
  at=$(llvm-otool-14 -l "$1" | awk '/cmd LC_CODE_SIGNATURE/ { found = 1 } found && $1 == "dataoff" { print $2; exit }')
  [[ -n $at && $(be32 "$1" "$at") == fade0cc0 ]] || return 0  # the embedded signature's blob
  count=$((16#$(be32 "$1" $((at + 8)))))
  for ((i = 0; i < count; i++)); do
    type=$(be32 "$1" $((at + 12 + 8 * i)))
    offset=$((16#$(be32 "$1" $((at + 16 + 8 * i)))))
    if [[ $type == 00000000 && $(be32 "$1" $((at + offset))) == fade0c02 ]]; then
      be32 "$1" $((at + offset + 12))
      return 0
    fi
  done
}

# How many instructions matching PATTERN the functions whose mangled names
# match FUNCTIONS hold, and in how many functions.
count_in() {  # disassembly, functions, pattern
  awk -v functions="$2" -v pattern="$3" '
    /^[0-9a-f]+ <.*>:$/ { inside = ($0 ~ functions); if (inside) names++; next }
    inside && $0 ~ pattern { n++ }
    END { printf "%d %d\n", n, names }' "$1"
}

check_slice() {  # arch
  local arch=$1 thin=$work/$1.so
  llvm-lipo-14 "$file" -thin "$arch" -output "$thin" || { fail "$arch: no slice"; return; }

  local header filetype minos
  header=$(llvm-otool-14 -h "$thin" | tail -1)
  filetype=$(awk '{ print $5 }' <<< "$header")
  minos=$(llvm-otool-14 -l "$thin" | awk '/cmd LC_BUILD_VERSION/ { found = 1 } found && $1 == "minos" { print $2; exit }')
  if [[ $filetype == 8 && $minos == 11.0 ]]; then pass "$arch: a bundle (MH_BUNDLE) for macOS $minos and later"
  else fail "$arch: file type $filetype (a bundle is 8), minimum macOS '$minos' (want 11.0)"; fi

  local libraries
  libraries=$(llvm-otool-14 -L "$thin" | tail -n +2 | awk '{ print $1 }' | xargs)
  if [[ $libraries == /usr/lib/libSystem.B.dylib ]]; then pass "$arch: links only $libraries"
  else fail "$arch: links '$libraries', not libSystem alone"; fi

  local exported trie lua_defined
  exported=$(llvm-nm-14 -g --defined-only "$thin" | awk '{ print $3 }' | xargs)
  trie=$(llvm-objdump-14 --macho --exports-trie "$thin" | awk '/^0x/ { print $2 }' | xargs)
  lua_defined=$(llvm-nm-14 --defined-only "$thin" | awk '$3 ~ /^_lua(L)?_/ { print $3 }' | xargs)
  if [[ $exported == _luaopen_Narvolen && $trie == _luaopen_Narvolen && -z $lua_defined ]]; then
    pass "$arch: exports _luaopen_Narvolen alone (symbol table and export trie), defines no Lua function"
  else
    fail "$arch: exports '$exported' (trie '$trie'), defines Lua's '$lua_defined'"
  fi

  # Each undefined symbol and the library it is bound to, from the bind
  # tables (flat-namespace: looked up in the host at load time).
  local binds undefined lua_count=0 system_count=0 wrong=()
  binds=$(llvm-objdump-14 --macho --bind --lazy-bind "$thin" | awk '$NF ~ /^_/ || $NF == "dyld_stub_binder" { print $NF, $(NF - 1) }' | sort -u)
  undefined=$(llvm-nm-14 -u "$thin")
  for symbol in $undefined; do
    library=$(awk -v s="$symbol" '$1 == s { print $2 }' <<< "$binds" | sort -u | xargs)
    if [[ $symbol =~ ^_lua(L)?_ ]]; then
      [[ $library == flat-namespace ]] && lua_count=$((lua_count + 1)) || wrong+=("$symbol:${library:-unbound}")
    else
      [[ $library == libSystem ]] && system_count=$((system_count + 1)) || wrong+=("$symbol:${library:-unbound}")
    fi
  done
  if [[ ${#wrong[@]} -eq 0 && $lua_count -gt 0 ]]; then
    pass "$arch: $lua_count Lua functions by flat-namespace lookup, $system_count other symbols from libSystem"
  else
    fail "$arch: $lua_count Lua functions by flat lookup; bound elsewhere: ${wrong[*]:-none}"
  fi

  llvm-objdump-14 -d --no-show-raw-insn "$thin" > "$work/$arch.asm"
  local n names
  if [[ $arch == arm64 ]]; then
    local flags
    flags=$(signature_flags "$thin")
    # CS_ADHOC is 0x2 in the code directory's flags.
    if [[ -n $flags ]] && (( (16#$flags & 0x2) != 0 )); then pass "arm64: ad-hoc signed (LC_CODE_SIGNATURE, code directory flags 0x$flags)"
    else fail "arm64: no ad-hoc signature (code directory flags '${flags}')"; fi
    read -r n names < <(count_in "$work/$arch.asm" '^[0-9a-f]+ <__ZN8narvolen6N_NEON' '\.2d')
    if [[ $n -gt 0 ]]; then pass "arm64: $n .2d instructions in $names N_NEON functions"
    else fail "arm64: no .2d instruction in the $names N_NEON functions"; fi
  else
    read -r n names < <(count_in "$work/$arch.asm" '^[0-9a-f]+ <__ZN8narvolen6N_AVX2' '%ymm')
    if [[ $n -gt 0 ]]; then pass "x86_64: $n ymm instructions in $names N_AVX2 functions"
    else fail "x86_64: no ymm instruction in the $names N_AVX2 functions"; fi
    read -r n names < <(count_in "$work/$arch.asm" '^[0-9a-f]+ <__ZN8narvolen6N_AVX3' '%zmm')
    if [[ $n -gt 0 ]]; then pass "x86_64: $n zmm instructions in $names N_AVX3 functions"
    else fail "x86_64: no zmm instruction in the $names N_AVX3 functions"; fi
  fi
}

check_slice arm64
check_slice x86_64
echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]

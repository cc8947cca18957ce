#!/bin/sh
# Fails if any of the given PE files holds an aligned 256- or 512-bit move
# to or from memory (vmovaps, vmovapd, vmovdqa*): GCC for MinGW-w64 cannot
# align the stack to 32 bytes, so such a move of a spill slot can fault.
# Moves between registers cannot. Also fails if a file holds no 256-bit
# memory move at all, which would mean it has no AVX code to check.
# usage: check_vector_moves.sh OBJDUMP FILE...
set -eu
objdump=$1
shift
status=0
for file in "$@"; do
  code=$("$objdump" -d --no-show-raw-insn "$file")
  aligned=$(printf '%s\n' "$code" | grep -E '\svmov(aps|apd|dqa|dqa32|dqa64)\s.*%[yz]mm' | grep -F '(' || true)
  unaligned=$(printf '%s\n' "$code" | grep -E '\svmov(ups|upd|dqu|dqu8|dqu16|dqu32|dqu64)\s.*%[yz]mm' | grep -cF '(' || true)
  if [ -n "$aligned" ]; then
    echo "$file: aligned 256/512-bit memory moves:"
    printf '%s\n' "$aligned" | head -20
    status=1
  elif [ "$unaligned" -eq 0 ]; then
    echo "$file: no 256-bit memory moves at all, nothing checked"
    status=1
  else
    echo "$file: $unaligned unaligned 256/512-bit memory moves, no aligned ones"
  fi
done
exit $status

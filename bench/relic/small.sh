#!/bin/sh
# Times two small legacy streams against their reference tools in one run, best of three each: the
# .Z of a SIZE_MB tar against `uncompress -c`, and a PPMD_MB PPMd variant I file (python3-ppmd's
# `ppmd`) against `7zz x`; prints each ratio (goal: .Z at most 1.0, PPMd at most 1.2).
#   bench/relic/small.sh [ARKIV_TOOL] [SIZE_MB] [PPMD_MB]
# Build ARKIV_TOOL in Release for meaningful figures (default: build/release/bin/arkiv-tool).
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
tool=${1:-$repo/build/release/bin/arkiv-tool}
size_mb=${2:-200}
ppmd_mb=${3:-100}
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")  # the runs change folder
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$repo/bench/common.sh"

# command...: the fastest of three timed runs.
best_of_three() {
  best=
  for _ in 1 2 3; do
    t=$(timed "$@")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

mixed_data "$work/data" "$size_mb"
(cd "$work" && tar cf big.tar data && compress -c big.tar > big.tar.Z && rm big.tar)
mixed_data "$work/pdata" "$ppmd_mb"
cat "$work/pdata/text.txt" "$work/pdata/mixed.bin" > "$work/big.txt"
rm -rf "$work/pdata"
(cd "$work" && ppmd big.txt >/dev/null && rm big.txt)

printf '%-10s %10s %10s %7s\n' stream ours reference ratio
ours=$(best_of_three "$tool" extract "$work/big.tar.Z" "$work/out")
ref=$(best_of_three sh -c "uncompress -c '$work/big.tar.Z' > '$work/out/big.tar'")
printf '%-10s %10.2f %10.2f %7s\n' Z "$ours" "$ref" "$(echo "scale=2; $ours / $ref" | bc)"
ours=$(best_of_three "$tool" extract "$work/big.txt.ppmd" "$work/out")
ref=$(best_of_three 7zz x -y "$work/big.txt.ppmd")
printf '%-10s %10.2f %10.2f %7s\n' PPMd-I "$ours" "$ref" "$(echo "scale=2; $ours / $ref" | bc)"

#!/usr/bin/env bash
# Times two small legacy streams against their reference tools in one run, best of RUNS (3) each:
# the .Z of a SIZE_MB tar, which we unpack into its files, against `uncompress -c | tar -x`, and a
# PPMD_MB PPMd variant I file (python3-ppmd's `ppmd`) against `7zz x`; prints each ratio (goal: .Z
# at most 1.0, PPMd at most 1.2). Each run starts from an empty output folder.
#   bench/relic/small.sh [ARKIV_TOOL] [SIZE_MB] [PPMD_MB]
# Build ARKIV_TOOL in Release for meaningful figures (default: build/release/bin/arkiv-tool).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
tool=${1:-$repo/build/release/bin/arkiv-tool}
size_mb=${2:-200}
ppmd_mb=${3:-100}
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")  # the runs change folder
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$repo/bench/common.sh"

mixed_data "$work/data" "$size_mb"
(cd "$work" && tar cf big.tar data && compress -c big.tar > big.tar.Z && rm big.tar)
mixed_data "$work/pdata" "$ppmd_mb"
cat "$work/pdata/text.txt" "$work/pdata/mixed.bin" > "$work/big.txt"
rm -rf "$work/pdata"
(cd "$work" && ppmd big.txt >/dev/null && rm big.txt)

out="$work/out"
ours=$(best sh -c "rm -rf '$out' && '$tool' extract '$work/big.tar.Z' '$out'")
ref=$(best sh -c "rm -rf '$out' && mkdir '$out' && uncompress -c '$work/big.tar.Z' | tar -xf - -C '$out'")
versus ".Z of a tar" "$ours" "uncompress | tar -x" "$ref" 1.0
ours=$(best sh -c "rm -rf '$out' && '$tool' extract '$work/big.txt.ppmd' '$out'")
ref=$(best sh -c "rm -rf '$out' && 7zz x -y -o'$out' '$work/big.txt.ppmd'")
versus "PPMd variant I" "$ours" "7zz x" "$ref" 1.2

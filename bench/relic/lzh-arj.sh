#!/bin/sh
# Times LZH (-lh7-) and ARJ (-m1) extraction against the reference tools in one run: SIZE_MB of
# mixed text and binary data is packed by jlha and arj, then extracted by each reference and by
# ours, and the ratio is printed (goal: at most 1.0 each).
#   bench/relic/lzh-arj.sh [ARKIV_TOOL] [SIZE_MB]
# Build ARKIV_TOOL in Release for meaningful figures (default: build/release/bin/arkiv-tool).
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
tool=${1:-$repo/build/release/bin/arkiv-tool}
size_mb=${2:-100}
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")  # the runs change folder
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$repo/bench/common.sh"

mixed_data "$work/data" "$size_mb"
(cd "$work" && jlha c2o7q big.lzh data >/dev/null 2>&1)
(cd "$work" && arj a -y -m1 big.arj data >/dev/null 2>&1)

printf '%-10s %10s %10s %7s\n' archive ours reference ratio
ours=$(timed "$tool" extract "$work/big.lzh" "$work/out")
ref=$(timed lhasa -xq "$work/big.lzh")
printf '%-10s %10.2f %10.2f %7s\n' lh7 "$ours" "$ref" "$(echo "scale=2; $ours / $ref" | bc)"
ours=$(timed "$tool" extract "$work/big.arj" "$work/out")
ref=$(timed arj x -y "$work/big.arj")
printf '%-10s %10.2f %10.2f %7s\n' arj-m1 "$ours" "$ref" "$(echo "scale=2; $ours / $ref" | bc)"

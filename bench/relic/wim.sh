#!/bin/sh
# Times WIM extraction against wimapply in one run: SIZE_MB of mixed text and binary data captured
# with LZX, and this repository's source tree captured solid with LZMS; each is extracted by
# wimapply and by ours, and the ratio is printed (goal: at most 1.0 each).
#   bench/relic/wim.sh [ARKIV_TOOL] [SIZE_MB]
# Build ARKIV_TOOL in Release for meaningful figures (default: build/release/bin/arkiv-tool).
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
tool=${1:-$repo/build/release/bin/arkiv-tool}
size_mb=${2:-300}
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")  # the runs change folder
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$repo/bench/common.sh"

mixed_data "$work/data" "$size_mb"
wimcapture "$work/data" "$work/big.wim" --compress=lzx >/dev/null
mkdir "$work/src"
cp -r "$repo/libs" "$repo/tests" "$work/src/"
wimcapture "$work/src" "$work/solid.wim" --solid >/dev/null

printf '%-10s %10s %10s %7s\n' archive ours reference ratio
for name in big solid; do
  ours=$(timed "$tool" extract "$work/$name.wim" "$work/out")
  ref=$(timed wimapply "$work/$name.wim" 1 "$work/out")
  printf '%-10s %10.2f %10.2f %7s\n' "$name" "$ours" "$ref" "$(echo "scale=2; $ours / $ref" | bc)"
done

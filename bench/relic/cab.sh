#!/usr/bin/env bash
# Cabinet extraction against cabextract -d, in one run: a one-folder LZX:21 cabinet of 200 MiB of
# text and x86 code (written by the tests' LZX encoder, checked with cabextract -t) and a gcab -c -z
# (MSZIP) cabinet of the same data. Prints each time, cabextract's and the ratio (goal: at most 1.0
# each). Each time is the best of RUNS (3) runs, page cache warm; BENCH_SCALE scales the data.
#   bench/relic/cab.sh [WORK_DIR]   (without one, a temporary folder removed at exit)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder "${1:-}"
release_build arkiv-tool
tool="$build/bin/arkiv-tool"
g++ -std=c++23 -O2 -I"$repo/libs" -I"$repo/tests/testkit" -I"$repo/tests/relic_codec" \
  "$repo/bench/relic/lzx_cabinet.cpp" -o "$work/lzx_cabinet"

mkdir -p "$work/data"
text_and_code "$work/data/data.bin" "$(scaled 200)"
[ -f "$work/lzx.cab" ] || "$work/lzx_cabinet" 21 "$work/data/data.bin" "$work/lzx.cab"
cabextract -q -t "$work/lzx.cab" >/dev/null
[ -f "$work/mszip.cab" ] || (cd "$work/data" && gcab -c -z "$work/mszip.cab" data.bin)

fresh() { rm -rf "$work/out" && mkdir -p "$work/out"; }
for cab in lzx mszip; do
  fresh && "$tool" extract "$work/$cab.cab" "$work/out" >/dev/null && cmp "$work/data/data.bin" "$work/out/data.bin"
  ours=$(timeit fresh "$tool" extract "$work/$cab.cab" "$work/out")
  peer=$(timeit fresh cabextract -q -d "$work/out" "$work/$cab.cab")
  versus "$cab cabinet" "$ours" "cabextract -d" "$peer" 1.0
done
rm -rf "$work/out"

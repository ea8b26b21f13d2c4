#!/usr/bin/env bash
# 7z update by arkiv-tool against 7zz, in one run, on a solid archive that 7zz makes from mixed data:
#  - peak memory (/usr/bin/time -v) of deleting one file of one large solid block, which decodes the
#    block and compresses the survivors again (goal: under 512 MiB whatever the thread count);
#  - wall time of deleting one small file of a solid multi-block archive against `7zz d` (goal
#    <= 0.9), best of RUNS runs (default 3), each on a fresh copy. The archive is 7zz's of the
#    corpus bench/zip/run.sh makes (10,000 small files and 8 files of 64 MiB, counts scaled by
#    BENCH_SCALE), so the deleted file's block is one of mixed small files.
#   bench/sevenz/update.sh [WORK_DIR]
#   SIZE_MIB=<n> data in the large block (default 2048), BLOCK=<7zz -ms value> for the multi-block
#   archive (default 64m), THREADS=<n> (default 4), RUNS=<n>, ARKIV_TOOL=<path>
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-7z-update}
size_mib=${SIZE_MIB:-2048}
block=${BLOCK:-64m}
threads=${THREADS:-4}
runs=${RUNS:-3}

. "$repo/bench/common.sh"
if [ -n "${ARKIV_TOOL:-}" ]; then
  tool=$ARKIV_TOOL
else
  release_build arkiv-tool
  tool="$build/bin/arkiv-tool"
fi
mkdir -p "$work"

# The data: mixed_data in 64 MiB files (the block's survivors) plus the small file each run deletes.
data="$work/data-$size_mib"
if [ ! -d "$data" ]; then
  rm -rf "$data.tmp"
  mkdir -p "$data.tmp"
  i=0
  while [ $((i * 64)) -lt "$size_mib" ]; do
    mixed_data "$data.tmp/part$i" 64
    i=$((i + 1))
  done
  echo "delete me" > "$data.tmp/victim.txt"
  mv "$data.tmp" "$data"
fi
one="$work/one-block-$size_mib.7z"
[ -f "$one" ] || (cd "$data" && 7zz a -bd -mx5 -ms=on -mmt="$threads" "$one" . >/dev/null)
corpus_zip "$work" "$(scaled 10000)" "$(scaled 8)"
many="$work/blocks-$block.7z"
victim=corpus/small/00/f00000.txt  # mixed_tree's first small file
[ -f "$many" ] || (cd "$work" && 7zz a -bd -mx5 -ms="$block" -mmt="$threads" "$many" corpus >/dev/null)

# Peak resident set in MiB of deleting victim.txt from a copy of the one-block archive.
peak() {
  cp "$one" "$work/peak.7z"
  /usr/bin/time -v "$@" "$work/peak.7z" victim.txt 2> "$work/time.txt" >/dev/null
  awk '/Maximum resident set size/ { printf "%d", $NF / 1024 }' "$work/time.txt"
}
for t in 1 "$threads"; do
  ours=$(peak "$tool" delete --threads "$t")
  theirs=$(peak 7zz d -bd -mmt="$t")
  printf 'peak, %s thread(s): ours %5d MiB   7zz %5d MiB   (goal: ours < 512)\n' "$t" "$ours" "$theirs"
done

# Best wall time of `runs` runs of deleting the victim from a fresh copy of the multi-block archive.
timeit() {
  local best="" start end t
  for _ in $(seq "$runs"); do
    cp "$many" "$work/timed.7z"
    sync
    start=$(now)
    "$@" "$work/timed.7z" "$victim" >/dev/null 2>&1
    end=$(now)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
t_ours=$(timeit "$tool" delete --threads "$threads")
7zz t "$work/timed.7z" >/dev/null
t_7zz=$(timeit 7zz d -bd -mmt="$threads")
printf 'delete one of a multi-block solid archive: ours %.3f s   7zz %.3f s   time %s (goal <= 0.9)\n' \
  "$t_ours" "$t_7zz" "$(echo "scale=3; $t_ours / $t_7zz" | bc -l)"

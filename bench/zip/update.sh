#!/usr/bin/env bash
# ZIP update by arkiv-tool against 7zz, in one run, on the corpus.zip that bench/zip/run.sh makes
# (zip -r of 10,000 small files and 8 files of 64 MiB, counts scaled by BENCH_SCALE):
#  - deleting one entry, against `7zz d -tzip` (goal <= 0.7);
#  - adding 8 files of 64 MiB, against `7zz u -tzip -mmt` (goal <= 0.5);
#  - the peak memory (/usr/bin/time -v) of adding 200 files of 100 MiB (sparse, so the disk holds
#    them) to a copy of the archive (goal: under 1 GiB).
# Each time is the best of RUNS (3) runs, each on a fresh copy of the archive.
#   bench/zip/update.sh [WORK_DIR]
#   THREADS=<n> (default 8), ADDED=<n> files for the memory run (default 200), ARKIV_TOOL=<path>
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
threads=${THREADS:-8}
added=${ADDED:-200}

. "$repo/bench/common.sh"
work_folder "${1:-/tmp/zarnik-bench-zip}"
if [ -n "${ARKIV_TOOL:-}" ]; then
  tool=$ARKIV_TOOL
else
  release_build arkiv-tool
  tool="$build/bin/arkiv-tool"
fi

corpus_zip "$work" "$(scaled 10000)" "$(scaled 8)"
victim=corpus/small/00/f00000.txt  # mixed_tree's first small file
if [ ! -d "$work/additions/large" ]; then
  rm -rf "$work/additions" && mixed_tree "$work/additions" 0 "$(scaled 8)"
fi

copy() { cp "$work/corpus.zip" "$work/updated.zip"; }

ours_delete() { "$tool" delete "$work/updated.zip" "$victim" --threads "$threads"; }
peer_delete() { 7zz d -tzip -bd "$work/updated.zip" "$victim"; }
ours_add() { "$tool" add "$work/updated.zip" "$work/additions/large" --threads "$threads"; }
peer_add() { (cd "$work/additions" && 7zz u -tzip -bd -mmt="$threads" "$work/updated.zip" large); }

t_ours=$(timeit copy ours_delete)
unzip -tq "$work/updated.zip" >/dev/null
t_peer=$(timeit copy peer_delete)
versus "delete one entry" "$t_ours" "7zz d -tzip" "$t_peer" 0.7

t_ours=$(timeit copy ours_add)
unzip -tq "$work/updated.zip" >/dev/null
t_peer=$(timeit copy peer_add)
versus "add $(scaled 8) files of 64 MiB" "$t_ours" "7zz u -tzip -mmt" "$t_peer" 0.5

# The memory run: sparse 100 MiB files read as zeros.
sparse="$work/sparse-$added"
if [ ! -d "$sparse" ]; then
  mkdir -p "$sparse.tmp"
  for i in $(seq "$added"); do truncate -s 100M "$sparse.tmp/zero$i"; done
  mv "$sparse.tmp" "$sparse"
fi
copy
/usr/bin/time -v "$tool" add "$work/updated.zip" "$sparse" --threads "$threads" >/dev/null 2>"$work/time.txt"
peak=$(awk '/Maximum resident set size/ { printf "%d", $NF / 1024 }' "$work/time.txt")
unzip -tq "$work/updated.zip" >/dev/null
printf 'add %d files of 100 MiB: peak %d MiB (goal < 1024)\n' "$added" "$peak"
rm -f "$work/updated.zip"

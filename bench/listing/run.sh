#!/usr/bin/env bash
# The archive window's listing model at a million entries, beside 7zz l on the same archive.
#   bench/listing/run.sh [WORK_DIR]
# Makes (once) a ZIP of 1,000,000 empty-named files in one folder with Python's zipfile, and a
# one-entry ZIP. Opening is the loader's work and the root's rows (less the one-entry archive's, so
# the program's fixed start cost drops out), against 7zz l's wall time, best of RUNS (3); goal at
# most 1.0x. Then, at 1M rows: a re-sort (goal 300 ms), a filter keystroke (30 ms), Select All
# (5 ms) and a frame's model work (2 ms). Run by hand on a Release build, never as a test.
#   ENTRIES=<n>  entries of the large archive (default 1000000)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder "${1:-/tmp/zarnik-bench-listing}"
entries=${ENTRIES:-1000000}

release_build vitrine
bench="$work/listing_bench"
g++ -std=c++23 -O2 -I"$repo/libs" -I"$repo/tests/testkit" "$repo/bench/listing/listing_bench.cpp" \
  $(vitrine_link_args) -o "$bench"

make_zip() {
  [ -f "$1" ] && return
  python3 - "$1" "$2" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + ".part", "w", zipfile.ZIP_STORED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr("file%07d.txt" % i, b"")
import os
os.rename(sys.argv[1] + ".part", sys.argv[1])
PY
}
big="$work/entries-$entries.zip"
one="$work/one.zip"
make_zip "$big" "$entries"
make_zip "$one" 1

open_time() { "$bench" "$1" | awk '/^open/ {print $2}'; }
best_open() {
  local b="" t
  for _ in $(seq "${RUNS:-3}"); do
    t=$(open_time "$1")
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
ours=$(echo "$(best_open "$big") - $(best_open "$one")" | bc)
peer=$(best 7zz l "$big")
printf 'open %d entries: ours %.3f s, 7zz l %.3f s, ratio %.2f (goal 1.0)\n' "$entries" "$ours" "$peer" \
  "$(echo "$ours / $peer" | bc -l)"
"$bench" "$big" | grep -v '^open'

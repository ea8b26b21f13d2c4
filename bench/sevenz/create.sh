#!/usr/bin/env bash
# 7z creation by arkiv-tool against `7zz a -mx5 -mmt`, in one run: solid LZMA2 and non-solid LZMA2
# of the corpus bench/zip/run.sh makes (10,000 small files and 8 files of 64 MiB). Prints the best
# wall time of RUNS runs (default 3) per side, the archive sizes and our/7zz ratios
# (goals: time <= 0.9, size <= 1.02).
#   bench/sevenz/create.sh [WORK_DIR]   (the zip bench's work folder; its corpus/ is used)
#   THREADS=<n> (default 8), RUNS=<n>, ARKIV_TOOL=<path>
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-zip}
threads=${THREADS:-8}
runs=${RUNS:-3}
corpus="$work/corpus"
[ -d "$corpus" ] || { echo "no corpus in $work: run bench/zip/run.sh first" >&2; exit 1; }

. "$repo/bench/common.sh"
# ARKIV_TOOL=<path> measures that build instead of building build/bench-release.
if [ -n "${ARKIV_TOOL:-}" ]; then
  tool=$ARKIV_TOOL
else
  release_build arkiv-tool
  tool="$build/bin/arkiv-tool"
fi
out="$work/create-7z"
mkdir -p "$out"

# Best wall time of `runs` runs; the archive is removed (untimed) before each.
timeit() {
  local archive=$1
  shift
  local best="" start end t
  for _ in $(seq "$runs"); do
    rm -f "$archive"
    sync
    start=$(date +%s.%N)
    (cd "$work" && "$@" >/dev/null 2>&1)
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
ratio() { echo "scale=3; $1 / $2" | bc -l; }
size() { stat -c %s "$1"; }

report() {
  local what=$1 t_ours=$2 t_7zz=$3 a_ours=$4 a_7zz=$5
  printf '%-10s ours %8.3f s %12d B   7zz %8.3f s %12d B   time %s (goal <= 0.9)  size %s (goal <= 1.02)\n' \
    "$what" "$t_ours" "$(size "$a_ours")" "$t_7zz" "$(size "$a_7zz")" "$(ratio "$t_ours" "$t_7zz")" \
    "$(ratio "$(size "$a_ours")" "$(size "$a_7zz")")"
}

t1=$(timeit "$out/ours-solid.7z" "$tool" create "$out/ours-solid.7z" corpus --level 5 --threads "$threads")
t2=$(timeit "$out/7zz-solid.7z" 7zz a -bd -mx5 -mmt="$threads" "$out/7zz-solid.7z" corpus)
report solid "$t1" "$t2" "$out/ours-solid.7z" "$out/7zz-solid.7z"
t3=$(timeit "$out/ours-nonsolid.7z" "$tool" create "$out/ours-nonsolid.7z" corpus --level 5 --no-solid --threads "$threads")
t4=$(timeit "$out/7zz-nonsolid.7z" 7zz a -bd -mx5 -ms=off -mmt="$threads" "$out/7zz-nonsolid.7z" corpus)
report non-solid "$t3" "$t4" "$out/ours-nonsolid.7z" "$out/7zz-nonsolid.7z"

#!/usr/bin/env bash
# 7z creation by arkiv-tool against `7zz a -mx5 -mmt`, in one run: solid LZMA2 and non-solid LZMA2
# of the corpus bench/zip/run.sh makes (10,000 small files and 8 files of 64 MiB). Prints the best
# wall time of RUNS runs (default 3) per side, the two tools taking turns, the archive sizes and our/7zz ratios
# (goals: time <= 0.9, size <= 1.02).
#   bench/sevenz/create.sh [WORK_DIR]   (the zip bench's work folder; its corpus/ is used)
#   THREADS=<n> (default 8), RUNS=<n>, ARKIV_TOOL=<path>, OUT=<folder for the archives>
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
out=${OUT:-$work/create-7z}
mkdir -p "$out"

# One timed run of a command in the work folder; the archive is removed (untimed) before it.
once() {
  local archive=$1 start end
  shift
  rm -f "$archive"
  sync
  start=$(date +%s.%N)
  (cd "$work" && "$@" >/dev/null 2>&1)
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

# Best wall times of `runs` runs per side, ours and 7zz's taking turns so that both see the same
# load; sets t_ours and t_7zz.
paired() {
  local ours_archive=$1 peer_archive=$2 split=$3
  shift 3
  local ours=("${@:1:$split}") peer=("${@:$((split + 1))}")
  t_ours="" t_7zz=""
  for _ in $(seq "$runs"); do
    t_ours=$(min "$t_ours" "$(once "$ours_archive" "${ours[@]}")")
    t_7zz=$(min "$t_7zz" "$(once "$peer_archive" "${peer[@]}")")
  done
}
ratio() { echo "scale=3; $1 / $2" | bc -l; }
size() { stat -c %s "$1"; }

report() {
  local what=$1 t_ours=$2 t_7zz=$3 a_ours=$4 a_7zz=$5
  printf '%-10s ours %8.3f s %12d B   7zz %8.3f s %12d B   time %s (goal <= 0.9)  size %s (goal <= 1.02)\n' \
    "$what" "$t_ours" "$(size "$a_ours")" "$t_7zz" "$(size "$a_7zz")" "$(ratio "$t_ours" "$t_7zz")" \
    "$(ratio "$(size "$a_ours")" "$(size "$a_7zz")")"
}

ours=("$tool" create "$out/ours-solid.7z" corpus --level 5 --threads "$threads")
paired "$out/ours-solid.7z" "$out/7zz-solid.7z" ${#ours[@]} "${ours[@]}" \
  7zz a -bd -mx5 -mmt="$threads" "$out/7zz-solid.7z" corpus
report solid "$t_ours" "$t_7zz" "$out/ours-solid.7z" "$out/7zz-solid.7z"
ours=("$tool" create "$out/ours-nonsolid.7z" corpus --level 5 --no-solid --threads "$threads")
paired "$out/ours-nonsolid.7z" "$out/7zz-nonsolid.7z" ${#ours[@]} "${ours[@]}" \
  7zz a -bd -mx5 -ms=off -mmt="$threads" "$out/7zz-nonsolid.7z" corpus
report non-solid "$t_ours" "$t_7zz" "$out/ours-nonsolid.7z" "$out/7zz-nonsolid.7z"

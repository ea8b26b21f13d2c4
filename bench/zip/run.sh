#!/usr/bin/env bash
# ZIP extraction and listing against the reference tools, in one run.
#   bench/zip/run.sh [WORK_DIR]
# Builds a release arkiv-tool, makes the corpus once (10,000 small files of mixed text and binary,
# 8 files of 64 MiB, both counts scaled by BENCH_SCALE, and an archive of 200,000 near-empty
# entries), then prints wall times and ratios:
# our extraction against unzip -q, 7zz x and bsdtar -xf, the cp -r floor of the file system, and
# our listing against 7zz l with its peak memory per entry. Each time is the best of RUNS (3) runs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-zip}
threads=${THREADS:-8}
mkdir -p "$work"

. "$repo/bench/common.sh"
release_build arkiv-tool
tool="$build/bin/arkiv-tool"

corpus_zip "$work" "$(scaled 10000)" "$(scaled 8)"
if [ ! -f "$work/many.zip" ]; then
  rm -rf "$work/many" && mkdir -p "$work/many"
  python3 - "$work/many" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(200000):
    d = os.path.join(root, 'd%03d' % (i // 1000))
    if i % 1000 == 0: os.makedirs(d)
    with open(os.path.join(d, 'e%06d' % i), 'wb') as f: f.write(b'x')
PY
  (cd "$work" && zip -q -r many.zip many)
  rm -rf "$work/many"
fi

fresh() { rm -rf "$work/out" && mkdir -p "$work/out"; }
no_copy() { rm -rf "$work/copy"; }

ours() { "$tool" extract "$work/corpus.zip" "$work/out" --threads "$threads" --overwrite overwrite; }
ours1() { "$tool" extract "$work/corpus.zip" "$work/out" --threads 1 --overwrite overwrite; }
unzip_x() { unzip -q -o "$work/corpus.zip" -d "$work/out"; }
sevenz_x() { 7zz x -y -bd -mmt="$threads" -o"$work/out" "$work/corpus.zip"; }
bsdtar_x() { bsdtar -xf "$work/corpus.zip" -C "$work/out"; }
rm -rf "$work/tree" && mkdir -p "$work/tree" && unzip -q "$work/corpus.zip" -d "$work/tree"
cp_r() { cp -r "$work/tree" "$work/copy"; }

t_ours=$(timeit fresh ours)
t_ours1=$(timeit fresh ours1)
t_unzip=$(timeit fresh unzip_x)
t_7zz=$(timeit fresh sevenz_x)
t_bsdtar=$(timeit fresh bsdtar_x)
t_cp=$(timeit no_copy cp_r)
t_list=$(timeit true "$tool" list "$work/many.zip")
t_7zl=$(timeit true 7zz l "$work/many.zip")

peak_kib=$(/usr/bin/time -v "$tool" list "$work/many.zip" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
base_kib=$( (/usr/bin/time -v "$tool" list /dev/null 2>&1 >/dev/null || true) | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
names=$(unzip -Z1 "$work/many.zip" | wc -c)
entries=$(unzip -Z1 "$work/many.zip" | wc -l)

faster=$(echo "if ($t_7zz < $t_bsdtar) $t_7zz else $t_bsdtar" | bc -l)
printf 'extraction (%s threads)   %8.3f s\n' "$threads" "$t_ours"
printf 'extraction (1 thread)     %8.3f s\n' "$t_ours1"
printf 'unzip -q                  %8.3f s   ours/unzip  %s\n' "$t_unzip" "$(ratio "$t_ours" "$t_unzip")"
printf '7zz x                     %8.3f s   ours/7zz    %s\n' "$t_7zz" "$(ratio "$t_ours" "$t_7zz")"
printf 'bsdtar -xf                %8.3f s   ours/bsdtar %s\n' "$t_bsdtar" "$(ratio "$t_ours" "$t_bsdtar")"
printf 'faster of 7zz and bsdtar            ours/faster %s (goal <= 0.5)\n' "$(ratio "$t_ours" "$faster")"
printf 'cp -r of the tree         %8.3f s   ours/cp     %s (goal <= 1.5)\n' "$t_cp" "$(ratio "$t_ours" "$t_cp")"
printf 'listing %s entries    %8.3f s\n' "$entries" "$t_list"
printf '7zz l                     %8.3f s   ours/7zz    %s (goal <= 0.5)\n' "$t_7zl" "$(ratio "$t_list" "$t_7zl")"
printf 'listing peak memory       %8d KiB (%d KiB at rest): %s bytes per entry beyond the %s name bytes (goal < 400)\n' \
  "$peak_kib" "$base_kib" "$(echo "scale=1; (($peak_kib - $base_kib) * 1024 - $names) / $entries" | bc -l)" "$names"

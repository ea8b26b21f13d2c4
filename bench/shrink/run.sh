#!/usr/bin/env bash
# Shrink-extraction of the corpus.zip of bench/zip/run.sh (10,000 small files, 8 of 64 MiB;
# BENCH_SCALE scales both counts) against `unzip -q` (goal 1.0x) and against our plain extraction
# (goal 2x), in one run. Shrink-extraction consumes its archive, so every run gets a fresh copy,
# made and written out before the clock starts. Each time is the best of RUNS (3) runs.
#   bench/shrink/run.sh [WORK_DIR]   (without one, a temporary folder removed at exit)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder "${1:-}"
release_build arkiv-tool
tool="$build/bin/arkiv-tool"

corpus_zip "$work" "$(scaled 10000)" "$(scaled 8)"

fresh() { rm -rf "$work/out" && mkdir -p "$work/out"; }
fresh_copy() { fresh && cp "$work/corpus.zip" "$work/copy.zip"; }
shrink_x() { "$tool" shrink "$work/copy.zip" "$work/out"; }
plain_x() { "$tool" extract "$work/corpus.zip" "$work/out" --overwrite overwrite; }
unzip_x() { unzip -q -o "$work/corpus.zip" -d "$work/out"; }

# Checked once: the tree is whole and the archive is gone, so a failing run cannot pass for a fast one.
fresh_copy && shrink_x >/dev/null && diff -r "$work/corpus" "$work/out/corpus" >/dev/null && [ ! -e "$work/copy.zip" ]

t_shrink=$(timeit fresh_copy shrink_x)
t_unzip=$(timeit fresh unzip_x)
t_plain=$(timeit fresh plain_x)
rm -rf "$work/out" "$work/copy.zip"

versus "shrink-extract" "$t_shrink" "unzip -q" "$t_unzip" 1.0
versus "shrink-extract" "$t_shrink" "arkiv-tool extract" "$t_plain" 2

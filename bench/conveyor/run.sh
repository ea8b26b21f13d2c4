#!/usr/bin/env bash
# Jobs through the job queue against direct calls and a peer tool, in one run on the extraction
# corpus of bench/zip/run.sh (10,000 small files, 8 of 64 MiB; BENCH_SCALE scales both counts):
# a ZIP (Deflate) `arkiv-tool job create` against `7zz a -tzip -mmt` (goal 0.5x) and against
# `arkiv-tool create` (goal 1.05x), and `arkiv-tool job extract` against `arkiv-tool extract`
# (goal 1.05x). Each time is the best of RUNS (3) runs, page cache warm.
#   bench/conveyor/run.sh [WORK_DIR]   (without one, a temporary folder removed at exit)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder "${1:-}"
release_build arkiv-tool
tool="$build/bin/arkiv-tool"

corpus_zip "$work" "$(scaled 10000)" "$(scaled 8)"

no_zip() { rm -f "$work/out.zip"; }
fresh() { rm -rf "$work/out" && mkdir -p "$work/out"; }
# Each creation runs in $work so that the archive holds the one top folder "corpus".
job_create() { (cd "$work" && "$tool" job create out.zip corpus --method Deflate); }
plain_create() { (cd "$work" && "$tool" create out.zip corpus --method Deflate); }
sevenz_create() { (cd "$work" && 7zz a -tzip -mmt -bd out.zip corpus); }
job_extract() { "$tool" job extract "$work/corpus.zip" "$work/out"; }
plain_extract() { "$tool" extract "$work/corpus.zip" "$work/out" --overwrite overwrite; }

# The job's own output checked once, so a failing job cannot pass for a fast one.
no_zip && job_create >/dev/null && 7zz t "$work/out.zip" >/dev/null
fresh && job_extract >/dev/null && diff -r "$work/corpus" "$work/out/corpus" >/dev/null

t_job_create=$(timeit no_zip job_create)
t_create=$(timeit no_zip plain_create)
t_7zz=$(timeit no_zip sevenz_create)
t_job_extract=$(timeit fresh job_extract)
t_extract=$(timeit fresh plain_extract)
no_zip && fresh

versus "job create (ZIP Deflate)" "$t_job_create" "7zz a -tzip -mmt" "$t_7zz" 0.5
versus "job create (ZIP Deflate)" "$t_job_create" "arkiv-tool create" "$t_create" 1.05
versus "job extract" "$t_job_extract" "arkiv-tool extract" "$t_extract" 1.05

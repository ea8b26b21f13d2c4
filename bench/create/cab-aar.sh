#!/usr/bin/env bash
# CAB and Apple Archive creation against peer tools, in one run.
#   bench/create/cab-aar.sh [WORK_DIR]
# Builds a release arkiv-tool and two corpora: a 200 MiB folder of mixed data (MIXED_MB) and the
# extraction corpus of bench/zip/run.sh (10,000 small files of text and random bytes, 8 files of
# 64 MiB; BIG scales the count of large files). Prints wall times, sizes and ratios: CAB (MSZIP)
# against gcab -c -z, Apple Archive at level 1 against tar -cf - | zstd -T0 -1. Each time is the
# best of RUNS (3) runs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-cab-aar}
mixed_mb=${MIXED_MB:-200}
big=${BIG:-8}
mkdir -p "$work"

. "$repo/bench/common.sh"
release_build arkiv-tool
tool="$build/bin/arkiv-tool"

[ -d "$work/mixed" ] || mixed_data "$work/mixed" "$mixed_mb"
[ -d "$work/corpus" ] || mixed_tree "$work/corpus" 10000 "$big"

cd "$work"
t_cab=$(best sh -c "cd '$work' && rm -f ours.cab && '$tool' create ours.cab mixed")
t_gcab=$(best sh -c "cd '$work' && rm -f peer.cab && gcab -c -z peer.cab mixed/*")
row "cab" "$t_cab" ours.cab "$t_gcab" peer.cab
t_aar=$(best sh -c "cd '$work' && rm -f ours.aar && '$tool' create ours.aar corpus --level 1")
t_zst=$(best sh -c "cd '$work' && tar -cf - corpus | zstd -q -T0 -1 > peer.tar.zst")
row "aar" "$t_aar" ours.aar "$t_zst" peer.tar.zst

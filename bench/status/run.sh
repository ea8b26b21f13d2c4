#!/usr/bin/env bash
# The status bar's frame at a million rows, all selected, headless: what it computes each frame
# (goal 0.1 ms) and the frame after the rows or the selection changed. Run by hand on a Release
# build, never as a test.
#   ROWS=<n>  rows of the listing (default 1000000)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder "${1:-}"

release_build vitrine
bench="$work/status_bench"
g++ -std=c++23 -O2 -I"$repo/libs" "$repo/bench/status/status_bench.cpp" \
  $(vitrine_link_args) -o "$bench"
"$bench" "${ROWS:-1000000}"

#!/usr/bin/env bash
# The details table's frame costs at a million rows, headless (a toolkit context without a window):
# a frame of table and selection work (goal 2 ms), a marquee over 100,000 rows against one over 10
# (goal: the same per frame), and the last row after End drawn whole. Run by hand on a Release build,
# never as a test.
#   ROWS=<n>  rows of the large listing (default 1000000)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder "${1:-}"

release_build vitrine
bench="$work/table_bench"
g++ -std=c++23 -O2 -I"$repo/libs" $(pkg-config --cflags imgui) "$repo/bench/table/table_bench.cpp" \
  $(vitrine_link_args) -o "$bench"
"$bench" "${ROWS:-1000000}"

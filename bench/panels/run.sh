#!/usr/bin/env bash
# Typing a filter over a million rows: every keystroke's frame (the filter box re-filtering the
# listing, and the listing drawn) headless, on a Release build; each must stay under 50 ms.
#   bench/panels/run.sh [ROWS]
# Run by hand, never as a test.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder ""

release_build vitrine
bench="$work/panels_bench"
g++ -std=c++23 -O2 -I"$repo/libs" -I"$repo/tests/testkit" $(pkg-config --cflags imgui) "$repo/bench/panels/panels_bench.cpp" \
  $(vitrine_link_args) -o "$bench"
"$bench" "${1:-1000000}"

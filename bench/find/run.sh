#!/usr/bin/env bash
# The find window's search against grep and 7zz, in one run.
#   bench/find/run.sh [WORK_DIR]
# Builds a release arkiv-tool, makes once a tree of about 1 GiB (10,000 small files of text and
# random bytes, 14 files of 64 MiB; both counts scaled by BENCH_SCALE) and a ZIP of 200,000
# near-empty entries, then prints wall times and ratios:
#   a content search with match case and no code pages against grep -rlF (goal <= 1.5),
#   a content search with the default options against grep -rliF (goal <= 3),
#   a name search inside the ZIP against 7zz l (goal <= 1.0).
# The text occurs nowhere, so every byte is read. Each time is the best of RUNS (3) runs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-find}
mkdir -p "$work"

. "$repo/bench/common.sh"
release_build arkiv-tool
tool="$build/bin/arkiv-tool"

if [ ! -d "$work/tree" ]; then
  mixed_tree "$work/tree.part" "$(scaled 10000)" "$(scaled 14)"
  mv "$work/tree.part" "$work/tree"
fi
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

needle="Zq9vanished"
exact() { "$tool" find "$work/tree" --text "$needle" --case --no-code-pages; }
grep_exact() { grep -rlF "$needle" "$work/tree" || true; }
defaults() { "$tool" find "$work/tree" --text "$needle"; }
grep_folded() { grep -rliF "$needle" "$work/tree" || true; }
names() { "$tool" find --archive "$work/many.zip" --names 'e1234*'; }
list_7zz() { 7zz l "$work/many.zip"; }

t_exact=$(timeit true exact)
t_grep=$(timeit true grep_exact)
t_defaults=$(timeit true defaults)
t_grepi=$(timeit true grep_folded)
t_names=$(timeit true names)
t_7zl=$(timeit true list_7zz)

versus "content, match case" "$t_exact" "grep -rlF" "$t_grep" 1.5
versus "content, default options" "$t_defaults" "grep -rliF" "$t_grepi" 3
versus "names in a 200,000-entry ZIP" "$t_names" "7zz l" "$t_7zl" 1.0

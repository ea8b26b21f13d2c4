#!/usr/bin/env bash
# WIM creation against wimlib in one run: the corpus bench/zip/run.sh makes (10,000 small files and
# 8 files of 64 MiB) captured with XPRESS by `wimlib-imagex capture --compress=XPRESS` and by
# `arkiv-tool create x.wim`; prints both wall times and sizes and the ratios (goal: time at most 0.9x).
#   bench/create/wim.sh [CORPUS]   (default /tmp/zarnik-bench-zip/corpus; run bench/zip/run.sh first)
# Each time is the best of RUNS (3) runs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
corpus=${1:-/tmp/zarnik-bench-zip/corpus}
runs=${RUNS:-3}
[ -d "$corpus" ] || { echo "no corpus at $corpus: run bench/zip/run.sh first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$repo/bench/common.sh"
release_build arkiv-tool
tool="$build/bin/arkiv-tool"

best() {
  local b=""
  for _ in $(seq "$runs"); do
    local s e t
    s=$(now); "$@" >/dev/null 2>&1; e=$(now)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

ours=$(best sh -c "rm -f '$work/ours.wim'; '$tool' create '$work/ours.wim' '$corpus'")
peer=$(best sh -c "rm -f '$work/peer.wim'; wimlib-imagex capture '$corpus' '$work/peer.wim' --compress=XPRESS")
os=$(stat -c %s "$work/ours.wim"); ps=$(stat -c %s "$work/peer.wim")
printf 'wim  ours %7.2fs %11d B   wimlib %7.2fs %11d B   time %.2fx  size %.3fx\n' \
  "$ours" "$os" "$peer" "$ps" "$(echo "$ours / $peer" | bc -l)" "$(echo "$os / $ps" | bc -l)"

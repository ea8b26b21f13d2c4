#!/usr/bin/env bash
# Extraction of 7z archives by arkiv-tool against `7zz x`, in one run, on a source-tree corpus:
# an LZMA2 solid archive (single-threaded on both sides, then with all threads), a PPMd archive, and an LZMA2 archive in
# 16 MiB blocks that we may decode in parallel. Prints the best wall time of REPEAT runs (default
# 3) per side and our/7zz ratios.
#
#   bench/sevenz/run.sh [ARKIV_TOOL]
# Without an argument it builds arkiv-tool in build/bench-release (Release, no sanitizers).
# BENCH_WORK=<folder> keeps the corpus and the archives there between runs.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
tool=${1:-}
repeat=${REPEAT:-3}
if [[ -z "$tool" ]]; then
  cmake -S "$repo" -B "$repo/build/bench-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
  ninja -C "$repo/build/bench-release" -j4 arkiv-tool >/dev/null
  tool="$repo/build/bench-release/bin/arkiv-tool"
fi
if [[ -n "${BENCH_WORK:-}" ]]; then
  work=$BENCH_WORK
  mkdir -p "$work"
  trap 'rm -rf "$work/out7" "$work/outa"' EXIT
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

if [[ ! -f "$work/blocks.7z" ]]; then
  # The corpus: system headers and this repository's sources, about 150 MiB of text.
  rm -rf "$work/corpus"
  mkdir -p "$work/corpus/inc1" "$work/corpus/src1"
  cp -r /usr/include/. "$work/corpus/inc1/" 2>/dev/null || true
  (cd "$repo" && git ls-files -z libs src tests | xargs -0 cp --parents -t "$work/corpus/src1/") 2>/dev/null || true
  # Dangling links among the system headers would make 7zz stop with a warning.
  find "$work/corpus" -xtype l -delete
  rm -f "$work"/*.7z
  (cd "$work/corpus" && 7zz a -bd -mx5 -m0=LZMA2 -ms=on "$work/solid.7z" . >/dev/null)
  (cd "$work/corpus" && 7zz a -bd -m0=PPMd -ms=on "$work/ppmd.7z" . >/dev/null)
  (cd "$work/corpus" && 7zz a -bd -mx5 -m0=LZMA2 -ms=16m "$work/blocks.7z" . >/dev/null)
fi
du -sh "$work/corpus" | sed 's/^/corpus: /'
ls -l "$work"/*.7z | awk '{print $5, $9}'
uptime

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
best() { tr ' ' '\n' | sort -g | head -1; }
run_case() {
  local name=$1 archive=$2 theirs_threads=$3 our_threads=$4
  local t7s="" tas="" k
  for ((k = 0; k < repeat; k++)); do
    rm -rf "$work/out7" "$work/outa"
    t7s+=" $(seconds 7zz x -bd -y "-mmt=$theirs_threads" "-o$work/out7" "$archive")"
    tas+=" $(seconds "$tool" extract "$archive" "$work/outa" --threads "$our_threads")"
    diff -r "$work/out7" "$work/outa" >/dev/null || echo "$name: TREES DIFFER"
  done
  local t7 ta
  t7=$(echo $t7s | best)
  ta=$(echo $tas | best)
  printf '%-28s 7zz %7.2fs  ours %7.2fs  ratio %.2f\n' "$name" "$t7" "$ta" "$(echo "$ta / $t7" | bc -l)"
}
run_case "LZMA2 solid, 1 thread" "$work/solid.7z" 1 1
# 7zz's multi-threaded encoder cut the solid block into pieces that both sides decode in parallel.
run_case "LZMA2 solid, all" "$work/solid.7z" "$(nproc)" "$(nproc)"
run_case "PPMd solid, 1 thread" "$work/ppmd.7z" 1 1
run_case "LZMA2 16 MiB blocks, all" "$work/blocks.7z" "$(nproc)" "$(nproc)"

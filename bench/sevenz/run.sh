#!/usr/bin/env bash
# Extraction of 7z archives by arkiv-tool against `7zz x`, in one run, on a source-tree corpus:
# an LZMA2 solid archive (single-threaded on both sides), a PPMd archive, and a non-solid LZMA2
# archive whose many blocks allow decoding in parallel. Prints wall times and our/7zz ratios.
#
#   bench/sevenz/run.sh [ARKIV_TOOL]
# Without an argument it builds arkiv-tool in build/bench-release (Release, no sanitizers).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
tool=${1:-}
if [[ -z "$tool" ]]; then
  cmake -S "$repo" -B "$repo/build/bench-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
  ninja -C "$repo/build/bench-release" -j4 arkiv-tool >/dev/null
  tool="$repo/build/bench-release/bin/arkiv-tool"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The corpus: system headers and this repository's sources, about 150 MiB of text.
mkdir -p "$work/corpus"
for i in 1; do
  mkdir -p "$work/corpus/inc$i" "$work/corpus/src$i"
  cp -r /usr/include/. "$work/corpus/inc$i/" 2>/dev/null || true
  (cd "$repo" && git ls-files -z libs src tests | xargs -0 cp --parents -t "$work/corpus/src$i/") 2>/dev/null || true
done
# Dangling links among the system headers would make 7zz stop with a warning.
find "$work/corpus" -xtype l -delete
du -sh "$work/corpus" | sed 's/^/corpus: /'

(cd "$work/corpus" && 7zz a -bd -mx5 -m0=LZMA2 -ms=on "$work/solid.7z" . >/dev/null)
(cd "$work/corpus" && 7zz a -bd -m0=PPMd -ms=on "$work/ppmd.7z" . >/dev/null)
(cd "$work/corpus" && 7zz a -bd -mx5 -m0=LZMA2 -ms=16m "$work/blocks.7z" . >/dev/null)
ls -l "$work"/*.7z | awk '{print $5, $9}'

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
run_case() {
  local name=$1 archive=$2 theirs_threads=$3 our_threads=$4
  rm -rf "$work/out7" "$work/outa"
  local t7 ta
  t7=$(seconds 7zz x -bd -y "-mmt=$theirs_threads" "-o$work/out7" "$archive")
  ta=$(seconds "$tool" extract "$archive" "$work/outa" --threads "$our_threads")
  diff -r "$work/out7" "$work/outa" >/dev/null || echo "$name: TREES DIFFER"
  printf '%-28s 7zz %7.2fs  ours %7.2fs  ratio %.2f\n' "$name" "$t7" "$ta" "$(echo "$ta / $t7" | bc -l)"
}
run_case "LZMA2 solid, 1 thread" "$work/solid.7z" 1 1
run_case "PPMd solid, 1 thread" "$work/ppmd.7z" 1 1
run_case "LZMA2 16 MiB blocks, all" "$work/blocks.7z" "$(nproc)" "$(nproc)"

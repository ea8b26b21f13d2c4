#!/usr/bin/env bash
# Decoder speed of our in-house codecs beside 7zz on the same data, in one run.
#   bench/codecs/run.sh [WORK_DIR]
# Builds a release codecs library and the small bench program, makes a 48 MiB corpus (text with a
# large vocabulary, and x86 code), packs it with 7zz (7z with plain headers, and ZIP), and prints for
# each method our best decode time and MB/s, 7zz t's best time on the same archive, and the ratio.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-codecs}
runs=${RUNS:-3}
mkdir -p "$work"

. "$repo/bench/common.sh"
release_build codecs
bench="$work/codec_bench"
codec_program "$repo/bench/codecs/codec_bench.cpp" "$bench"

corpus="$work/corpus.bin"
codec_corpus "$corpus"
size=$(stat -c %s "$corpus")

# name, archive type, 7zz switches, bench method
cases=(
  "deflate64-zip zip -mm=Deflate64 deflate64"
  "deflate64-7z 7z -m0=Deflate64 deflate64"
  "ppmd-h-o6 7z -m0=PPMd:o=6:mem=64m ppmd_h"
  "ppmd-h-o32 7z -m0=PPMd:o=32:mem=256m ppmd_h"
  "ppmd-i-o8 zip -mm=PPMd:o=8:mem=64m ppmd_i"
  "deflate-zip zip -mm=Deflate deflate"
)
printf '%-14s %10s %9s %10s %7s\n' case ours_s MB/s 7zz_t_s ratio
for c in "${cases[@]}"; do
  read -r name type switches method <<<"$c"
  arc="$work/$name.$type"
  [ -f "$arc" ] || (cd "$work" && 7zz a -t"$type" -mhc=off $switches "$arc" corpus.bin >/dev/null 2>&1 ||
                    7zz a -t"$type" $switches "$arc" corpus.bin >/dev/null)
  read -r packed props < <(python3 - "$arc" "$type" "$work/$name.packed" <<'PY'
import struct, sys
a = open(sys.argv[1], 'rb').read()
if sys.argv[2] == 'zip':
    st = 30 + struct.unpack('<H', a[26:28])[0] + struct.unpack('<H', a[28:30])[0]
    n = struct.unpack('<I', a[18:22])[0]
    open(sys.argv[3], 'wb').write(a[st:st + n]); print(sys.argv[3], '-')
else:
    off = struct.unpack('<Q', a[12:20])[0]
    open(sys.argv[3], 'wb').write(a[32:32 + off])
    h = a[32 + off:]
    i = h.find(bytes([3, 4, 1, 5]))
    print(sys.argv[3], h[i + 4:i + 9].hex() if i >= 0 else '-')
PY
)
  read -r ours mbs < <("$bench" "$method" "$packed" "$props" "$size" "$runs")
  best=1e9
  for _ in $(seq "$runs"); do
    t0=$(date +%s.%N); 7zz t "$arc" >/dev/null; t1=$(date +%s.%N)
    best=$(python3 -c "print(min($best, $t1 - $t0))")
  done
  printf '%-14s %10.3f %9.1f %10.3f %7.2f\n' "$name" "$ours" "$mbs" "$best" "$(python3 -c "print($ours / $best)")"
done

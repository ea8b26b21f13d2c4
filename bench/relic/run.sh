#!/usr/bin/env bash
# WIM chunk decoding speed: our XPRESS, LZX and LZMS decoders beside wimlib's on the same chunks.
#   bench/relic/run.sh [WORK_DIR]
# Builds a release relic library and the bench program (linked with libwim, the oracle), makes a
# 32 MiB corpus of text and x86 code, and prints each method's best decode time, wimlib's and the ratio.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-relic}
mkdir -p "$work"

. "$repo/bench/common.sh"
release_build relic
bench="$work/wim_chunks"
g++ -std=c++23 -O2 -I"$repo/libs" "$repo/bench/relic/wim_chunks.cpp" "$build/libs/relic/librelic.a" \
  "$build/libs/codecs/libcodecs.a" -lwim -o "$bench"

corpus="$work/corpus.bin"
if [ ! -f "$corpus" ]; then
  python3 - "$corpus" <<'PY'
import random, sys
rnd = random.Random(3)
words = [bytes(rnd.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 11))) for _ in range(20000)]
out = bytearray()
while len(out) < 24 << 20:
    out += rnd.choice(words) + (b'\n' if rnd.random() < 0.08 else b' ')
code = open('/usr/bin/7zz', 'rb').read()
while len(out) < 32 << 20:
    out += code
open(sys.argv[1], 'wb').write(bytes(out[:32 << 20]))
PY
fi
"$bench" "$corpus" "${RUNS:-3}"

#!/usr/bin/env bash
# LZFSE: our encoder and decoder on a 48 MiB corpus in 1 MiB streams, and 7zz decoding the same
# streams as the LZFSE chunks of a UDIF image, in one run.
#   bench/codecs/lzfse.sh [WORK_DIR]
# Prints the packed ratio, our encode and decode MB/s, 7zz e -so's best time and our decode time
# over it. Each time is the best of RUNS (3) runs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-lzfse}
runs=${RUNS:-3}
mkdir -p "$work"

. "$repo/bench/common.sh"
release_build codecs
bench="$work/lzfse_bench"
codec_program "$repo/bench/codecs/lzfse_bench.cpp" "$bench"

corpus="$work/corpus.bin"
codec_corpus "$corpus"

read -r size packed enc_s enc_mbs dec_s dec_mbs < <("$bench" "$corpus" "$work/lzfse.dmg" "$runs")
best=""
for _ in $(seq "$runs"); do
  t=$(timed sh -c "7zz e -so -tdmg '$work/lzfse.dmg' > /dev/null")
  if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
done
printf 'size %d packed %d (%.3f)  encode %.2fs %.0f MB/s  decode %.3fs %.0f MB/s  7zz e %.3fs  decode/7zz %.2fx\n' \
  "$size" "$packed" "$(echo "$packed / $size" | bc -l)" "$enc_s" "$enc_mbs" "$dec_s" "$dec_mbs" "$best" \
  "$(echo "$dec_s / $best" | bc -l)"

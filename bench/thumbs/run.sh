#!/usr/bin/env bash
# A thumbnail of a big photo against djpeg decoding it at 1/8 scale, in one run: decode_fitted(160)
# of a 6000 x 4000 JPEG made by ImageMagick, beside `djpeg -scale 1/8` of the same file (goal: at
# most 1.2 times its wall time). The decoders are built at -O2 alone, without the rest of the program.
#   bench/thumbs/run.sh [WORK_DIR]
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder "${1:-}"
runs=${RUNS:-5}

bench="$work/thumbs_bench"
g++ -std=c++23 -O2 -I"$repo/libs" $(pkg-config --cflags libpng libwebp libtiff-4 stb) \
  "$repo/bench/thumbs/thumbs_bench.cpp" "$repo"/libs/vitrine/thumbs/decode*.cpp \
  $(pkg-config --libs libturbojpeg libpng libwebp libtiff-4 libgif) -o "$bench"

photo="$work/photo.jpg"
[ -f "$photo" ] || convert -size 6000x4000 -seed 5 plasma:fractal -blur 0x2 -quality 90 "$photo"

ours=$("$bench" "$photo" 160 "$runs")
peer=$(RUNS=$runs best djpeg -scale 1/8 -outfile /dev/null "$photo")
versus "decode_fitted(160) 6000x4000" "$ours" "djpeg -scale 1/8" "$peer" 1.2

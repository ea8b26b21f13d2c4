#!/usr/bin/env bash
# Decoding a 32 MiB UTF-16LE page for the quick view against `iconv -f UTF-16LE -t UTF-8` of the same
# bytes in the same run (goal: at most 1.2 times iconv's wall time). Run by hand on a Release build,
# never as a test.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder "${1:-}"

release_build vitrine
bench="$work/quickview_bench"
libs="$build/libs"
g++ -std=c++23 -O2 -I"$repo/libs" "$repo/bench/quickview/quickview_bench.cpp" \
  "$libs/vitrine/libvitrine.a" "$libs/codecs/libcodecs.a" $(pkg-config --libs fmt icu-uc) -o "$bench"

page="$work/page.utf16le"
if [ ! -s "$page" ]; then
  # Mixed scripts, so that the converter meets one-, two- and three-byte UTF-8 and surrogate pairs.
  python3 - "$page" <<'PY'
import sys
line = "Quick brown fox · Grüße · Ελληνικά · кириллица · 日本語 · 😀\n"
data = line.encode("utf-16-le")
size = 33554432
with open(sys.argv[1], "wb") as f:
    f.write((data * (size // len(data) + 1))[:size])
PY
fi
ours=$("$bench" "$page" | cut -d' ' -f1)
theirs=$(cd "$work" && best iconv -f UTF-16LE -t UTF-8 "$page")
printf 'decode 32 MiB UTF-16LE page: ours %.3fs  iconv %.3fs  ratio %.2fx (goal at most 1.2)\n' \
  "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"

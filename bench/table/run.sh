#!/usr/bin/env bash
# The details table's frame costs at a million rows, headless (a toolkit context without a window):
# a frame of table and selection work (goal 2 ms), a marquee over 100,000 rows against one over 10
# (goal: the same per frame), and the last row after End drawn whole. Run by hand on a Release build,
# never as a test.
#   ROWS=<n>  rows of the large listing (default 1000000)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder "${1:-}"

release_build vitrine
bench="$work/table_bench"
libs="$build/libs"
g++ -std=c++23 -O2 -I"$repo/libs" "$repo/bench/table/table_bench.cpp" \
  "$libs/vitrine/libvitrine.a" "$libs/vitrine/settings/libvitrine_settings.a" "$libs/conveyor/libconveyor.a" \
  "$libs/arkiv/libarkiv.a" "$libs/relic/librelic.a" "$libs/containers/zip/libcontainers_zip.a" \
  "$libs/containers/sevenz/libcontainers_sevenz.a" "$libs/containers/rar/libcontainers_rar.a" \
  "$libs/codecs/libcodecs.a" "$libs/osbridge/libosbridge.a" \
  $(pkg-config --libs pugixml ext2fs com_err re2 icu-uc libzstd liblzma libisal libdeflate libbrotlidec \
    libbrotlienc liblz4 libcrypto libb2 zlib imgui glfw3 fontconfig freetype2 spdlog fmt) \
  -lbz2 -llz -ltbb -lGL -o "$bench"
"$bench" "${ROWS:-1000000}"

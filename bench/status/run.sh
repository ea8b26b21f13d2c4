#!/usr/bin/env bash
# The status bar's frame at a million rows, all selected, headless: what it computes each frame
# (goal 0.1 ms) and the frame after the rows or the selection changed. Run by hand on a Release
# build, never as a test.
#   ROWS=<n>  rows of the listing (default 1000000)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder "${1:-}"

release_build vitrine
bench="$work/status_bench"
libs="$build/libs"
g++ -std=c++23 -O2 -I"$repo/libs" "$repo/bench/status/status_bench.cpp" \
  "$libs/vitrine/libvitrine.a" "$libs/vitrine/settings/libvitrine_settings.a" "$libs/vitrine/find/libvitrine_find.a" \
  "$libs/conveyor/libconveyor.a" "$libs/arkiv/libarkiv.a" "$libs/relic/librelic.a" \
  "$libs/containers/zip/libcontainers_zip.a" "$libs/containers/sevenz/libcontainers_sevenz.a" \
  "$libs/containers/rar/libcontainers_rar.a" "$libs/codecs/libcodecs.a" "$libs/osbridge/libosbridge.a" \
  $(pkg-config --libs pugixml ext2fs com_err re2 icu-uc libzstd liblzma libisal libdeflate libbrotlidec \
    libbrotlienc liblz4 libcrypto libb2 zlib imgui glfw3 fontconfig freetype2 spdlog fmt libpng gtk+-3.0 libsecret-1 gio-2.0) \
  -lbz2 -llz -ltbb -lGL -o "$bench"
"$bench" "${ROWS:-1000000}"

#!/usr/bin/env bash
# Typing a filter over a million rows: every keystroke's frame (the filter box re-filtering the
# listing, and the listing drawn) headless, on a Release build; each must stay under 50 ms.
#   bench/panels/run.sh [ROWS]
# Run by hand, never as a test.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder ""

release_build vitrine
bench="$work/panels_bench"
libs="$build/libs"
g++ -std=c++23 -O2 -I"$repo/libs" -I"$repo/tests/testkit" $(pkg-config --cflags imgui) "$repo/bench/panels/panels_bench.cpp" \
  "$libs/vitrine/libvitrine.a" "$libs/vitrine/find/libvitrine_find.a" "$libs/vitrine/settings/libvitrine_settings.a" \
  "$libs/conveyor/libconveyor.a" \
  "$libs/arkiv/libarkiv.a" "$libs/relic/librelic.a" "$libs/containers/zip/libcontainers_zip.a" \
  "$libs/containers/sevenz/libcontainers_sevenz.a" "$libs/containers/rar/libcontainers_rar.a" \
  "$libs/codecs/libcodecs.a" "$libs/osbridge/libosbridge.a" \
  $(pkg-config --libs pugixml ext2fs com_err re2 icu-uc libzstd liblzma libisal libdeflate libbrotlidec \
    libbrotlienc liblz4 libcrypto libb2 zlib imgui glfw3 fontconfig freetype2 spdlog fmt libpng libsecret-1 gio-2.0 gtk+-3.0 \
    libturbojpeg libwebp libtiff-4 libgif) \
  -lbz2 -llz -ltbb -lGL -lX11 -o "$bench"
"$bench" "${1:-1000000}"

#!/usr/bin/env bash
# Reading whole virtual disks as disk.img against qemu-img (DMG: 7zz) in one run: a 1 GiB disk,
# 60% filled with mixed data, converted to VHDX, stream-optimized VMDK, compressed qcow2 and a zlib
# DMG (written by the tests' UDIF writer); prints each time, the reference's and the ratio (goal: at
# most 1.0). Each time is the best of RUNS (3), ours and the reference's runs interleaved.
#   bench/relic/vdisk.sh [WORK_DIR]
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-vdisk}
runs=${RUNS:-3}
mkdir -p "$work"

. "$repo/bench/common.sh"
release_build relic
libs=("$build/libs/relic/librelic.a" "$build/libs/codecs/libcodecs.a")
deps=$(pkg-config --libs pugixml libisal libdeflate liblzma libzstd libbrotlidec libbrotlienc liblz4 libcrypto libb2 zlib ext2fs com_err)
g++ -std=c++23 -O2 -I"$repo/libs" "$repo/bench/relic/vdisk_read.cpp" "${libs[@]}" $deps -lbz2 -llz -o "$work/vdisk_read"
cat > "$work/make_dmg.cpp" <<'CPP'
#include "udif_writer.hpp"
#include <fstream>
#include <iterator>
int main(int, char** argv) {
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), {});
    auto img = udif::write({udif::table_of(raw, udif::ZLIB, 2048)}, {.sector_count = raw.size() / 512});
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
}
CPP
g++ -std=c++23 -O2 -I"$repo/libs" -I"$repo/tests/relic_disk" "$work/make_dmg.cpp" -lz -lbz2 -llzma -o "$work/make_dmg"

raw="$work/disk.raw"
if [ ! -f "$raw" ]; then
  truncate -s 1G "$raw"
  # 600 MiB: text with repeats and bytes of a small alphabet, so every format compresses some.
  (i=0; while [ $i -lt 4000 ]; do seq 1 12000; i=$((i + 1)); done) | head -c $((300 << 20)) |
    dd of="$raw" conv=notrunc status=none
  head -c $((300 << 20)) /dev/urandom | tr '\000-\377' 'abcdefghabcdefghabcdefghabcdefghabcdefghabcdefghabcdefghabcdefgh' |
    dd of="$raw" bs=1M seek=400 conv=notrunc status=none
fi
[ -f "$work/d.vhdx" ] || qemu-img convert -f raw -O vhdx "$raw" "$work/d.vhdx"
[ -f "$work/d.vmdk" ] || qemu-img convert -f raw -O vmdk -o subformat=streamOptimized "$raw" "$work/d.vmdk"
[ -f "$work/d.qcow2" ] || qemu-img convert -f raw -O qcow2 -c "$raw" "$work/d.qcow2"
[ -f "$work/d.dmg" ] || "$work/make_dmg" "$raw" "$work/d.dmg"

now() { date +%s.%N; }
timed() { local s; s=$(now); "$@" >/dev/null 2>&1; echo "$(now) - $s" | bc; }
# One timed run of "${@:2}" into an empty $work/ref and without out.img; prints the smaller of its
# time and the best so far ($1, empty before the first run).
run_min() {
  local prev=$1 t
  shift
  rm -rf "$work/ref" "$work/out.img" && mkdir "$work/ref"
  t=$(timed "$@")
  if [ -z "$prev" ] || [ "$(echo "$t < $prev" | bc)" = 1 ]; then echo "$t"; else echo "$prev"; fi
}

printf '%-8s %9s %9s %7s\n' image ours reference ratio
for f in vhdx vmdk qcow2 dmg; do
  kind=${f%2}
  ours="" ref=""
  # Ours and the reference take turns, so that a change in the machine's load hits both alike.
  for _ in $(seq "$runs"); do
    ours=$(run_min "$ours" "$work/vdisk_read" "$kind" "$work/d.$f" "$work/out.img")
    if [ "$f" = dmg ]; then
      ref=$(run_min "$ref" 7zz e -tDmg -y -o"$work/ref" "$work/d.$f")
    else
      ref=$(run_min "$ref" qemu-img convert -O raw "$work/d.$f" "$work/ref/out.raw")
    fi
  done
  printf '%-8s %9.2f %9.2f %7s\n' "$f" "$ours" "$ref" "$(echo "scale=2; $ours / $ref" | bc)"
done
rm -rf "$work/ref" "$work/out.img"

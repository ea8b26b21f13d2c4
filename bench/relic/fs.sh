#!/usr/bin/env bash
# File-system images listed and extracted by arkiv-tool beside `7zz l` and `7zz x`, in one run: an
# ext4 image of 100,000 small files (mke2fs -d) and a FAT32 image of 10,000 (mcopy is slow to fill
# one larger). Prints the best of RUNS times for each and the ratios (goal: at most 1.0).
#   bench/relic/fs.sh [WORK_DIR] [BUILD_DIR]
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-fs}
build=${2:-$repo/build/bench-release}
runs=${RUNS:-3}
mkdir -p "$work"

if [ ! -x "$build/bin/arkiv-tool" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
  ninja -C "$build" -j4 arkiv-tool >/dev/null
fi
tool="$build/bin/arkiv-tool"

# count folder: files of 0 to 16 KiB, text and bytes of a small alphabet, 1,000 to a folder.
make_tree() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys
count, root = int(sys.argv[1]), sys.argv[2]
rnd = random.Random(5)
for n in range(count):
    d = os.path.join(root, 'dir%03d' % (n // 1000))
    os.makedirs(d, exist_ok=True)
    size = rnd.choice([0, 100, 700, 2500, 6000, 16000])
    with open(os.path.join(d, 'file%06d.dat' % n), 'wb') as f:
        f.write(bytes(rnd.choice(b'abcdefgh \n') for _ in range(size)))
PY
}

[ -d "$work/tree100k" ] || make_tree 100000 "$work/tree100k"
[ -d "$work/tree10k" ] || make_tree 10000 "$work/tree10k"
[ -f "$work/fs.ext4" ] || mke2fs -q -F -t ext4 -d "$work/tree100k" "$work/fs.ext4" 2G
if [ ! -f "$work/fs.fat" ]; then
  mkfs.fat -C -F 32 "$work/fs.fat" $((400 * 1024)) >/dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "$work/fs.fat" "$work/tree10k"/* ::/
fi

best() {  # best wall time in seconds of RUNS runs of "$@", each into a fresh folder
  local best="" s e t
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir "$work/out"
    s=$(date +%s.%N)
    (cd "$work/out" && "$@") >/dev/null 2>&1
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

printf '%-6s %-8s %9s %9s %7s\n' image task ours 7zz ratio
for img in fs.ext4 fs.fat; do
  ours=$(best "$tool" list "$work/$img")
  ref=$(best 7zz l "$work/$img")
  printf '%-6s %-8s %9.2f %9.2f %7s\n' "${img#fs.}" list "$ours" "$ref" "$(echo "scale=2; $ours / $ref" | bc)"
  ours=$(best "$tool" extract "$work/$img" "$work/out/x")
  ref=$(best 7zz x -y -o"$work/out/x" "$work/$img")
  printf '%-6s %-8s %9.2f %9.2f %7s\n' "${img#fs.}" extract "$ours" "$ref" "$(echo "scale=2; $ours / $ref" | bc)"
done
rm -rf "$work/out"

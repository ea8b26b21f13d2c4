#!/usr/bin/env bash
# File-system images listed and extracted by arkiv-tool beside `7zz l` and `7zz x`, in one run: ext4
# (mke2fs -d) and NTFS (mkntfs, then wimapply) images of 100,000 small files and a FAT32 image of
# 10,000 (mcopy is slow to fill one larger). Prints the best of RUNS (3) times for each and the
# ratios (goal: at most 1.0).
#   bench/relic/fs.sh [WORK_DIR]
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-fs}
runs=${RUNS:-3}
mkdir -p "$work"

. "$repo/bench/common.sh"
release_build arkiv-tool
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
if [ ! -f "$work/fs.ntfs" ]; then
  wimcapture "$work/tree100k" "$work/tree.wim" >/dev/null
  truncate -s 2G "$work/fs.ntfs"
  mkntfs -F -Q -q "$work/fs.ntfs" >/dev/null 2>&1
  wimapply "$work/tree.wim" 1 "$work/fs.ntfs" >/dev/null
fi
if [ ! -f "$work/fs.fat" ]; then
  mkfs.fat -C -F 32 "$work/fs.fat" $((400 * 1024)) >/dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "$work/fs.fat" "$work/tree10k"/* ::/
fi

best() {  # the best of RUNS timed runs of "$@"
  local best="" t
  for _ in $(seq "$runs"); do
    t=$(timed "$@")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

printf '%-6s %-8s %9s %9s %7s\n' image task ours 7zz ratio
for img in fs.ext4 fs.ntfs fs.fat; do
  ours=$(best "$tool" list "$work/$img")
  ref=$(best 7zz l "$work/$img")
  printf '%-6s %-8s %9.2f %9.2f %7s\n' "${img#fs.}" list "$ours" "$ref" "$(echo "scale=2; $ours / $ref" | bc)"
  ours=$(best "$tool" extract "$work/$img" x)
  ref=$(best 7zz x -y -ox "$work/$img")
  printf '%-6s %-8s %9.2f %9.2f %7s\n' "${img#fs.}" extract "$ours" "$ref" "$(echo "scale=2; $ours / $ref" | bc)"
done
rm -rf "$work/out"

#!/usr/bin/env bash
# File-system images against 7zz in one run: listing and extracting a 100,000-file volume through
# arkiv-tool (release build) and through `7zz l` / `7zz x`; prints each time, 7zz's and the ratio
# (goal: at most 1.0).
#   bench/relic/fs.sh [WORK_DIR]
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-fs}
mkdir -p "$work"

. "$repo/bench/common.sh"
release_build arkiv-tool
tool="$build/bin/arkiv-tool"

# 100,000 files in 100 folders: most small enough to live inside their file records, one in five
# of 2 to 16 KiB of text.
tree="$work/tree"
if [ ! -d "$tree" ]; then
  python3 - "$tree" <<'PY'
import os, random, sys
rnd = random.Random(7)
root = sys.argv[1]
for d in range(100):
    folder = os.path.join(root, "folder%03d" % d)
    os.makedirs(folder)
    for f in range(1000):
        size = rnd.randint(2048, 16384) if rnd.random() < 0.2 else rnd.randint(0, 400)
        line = ("file %d of folder %d " % (f, d)).encode()
        with open(os.path.join(folder, "file%04d.txt" % f), "wb") as out:
            out.write((line * (size // len(line) + 1))[:size])
PY
fi

printf '%-14s %9s %9s %7s\n' case ours 7zz ratio
row() { printf '%-14s %9.2f %9.2f %7s\n' "$1" "$2" "$3" "$(echo "scale=2; $2 / $3" | bc)"; }

# NTFS: mkntfs, then the tree applied by wimapply (libntfs-3g, no mount).
ntfs="$work/tree.ntfs"
if [ ! -f "$ntfs" ]; then
  wimcapture "$tree" "$work/tree.wim" >/dev/null
  truncate -s 2G "$ntfs"
  mkntfs -F -Q -q "$ntfs" >/dev/null 2>&1
  wimapply "$work/tree.wim" 1 "$ntfs" >/dev/null
fi
row "ntfs list" "$(timed "$tool" list "$ntfs")" "$(timed 7zz l "$ntfs")"
row "ntfs extract" "$(timed "$tool" extract "$ntfs" "$work/out/x")" "$(timed 7zz x -y "$ntfs" -o"$work/out/x")"
rm -rf "$work/out"

#!/usr/bin/env bash
# Image extraction against the reference tools, in one run: xz and zstd SquashFS images (mksquashfs)
# of a 500 MiB source tree against unsquashfs -p 1, and a Rock Ridge ISO (xorriso -as mkisofs -R) of
# the same tree against osirrox -extract. The tree is C headers and Python sources from /usr, copied
# as often as the size needs with a comment line added to each copy, so no file repeats another.
# Prints each time, the reference's and the ratio (goal: at most 1.0 each). Each time is the best of
# RUNS (3) runs, page cache warm; BENCH_SCALE scales the tree.
#   bench/relic/images.sh [WORK_DIR]   (without one, a temporary folder removed at exit)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder "${1:-}"
release_build arkiv-tool
tool="$build/bin/arkiv-tool"

if [ ! -d "$work/tree" ]; then
  python3 - "$work/tree" "$(scaled 500)" <<'PY'
import os, sys
root, size = sys.argv[1], int(sys.argv[2]) << 20
made = copy = 0
while made < size:
    for source in ('/usr/include', '/usr/lib/python3'):
        for folder, subfolders, files in os.walk(source):
            subfolders[:] = sorted(d for d in subfolders if d != '__pycache__')
            for name in sorted(files):
                path = os.path.join(folder, name)
                if made >= size or os.path.islink(path) or not os.path.isfile(path):
                    continue
                target = os.path.join(root, 'copy%d' % copy, os.path.relpath(path, '/'))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                data = b'/* copy %d */\n' % copy + open(path, 'rb').read()
                open(target, 'wb').write(data)
                made += len(data)
    copy += 1
PY
fi
for comp in xz zstd; do
  [ -f "$work/$comp.sqsh" ] || mksquashfs "$work/tree" "$work/$comp.sqsh" -comp "$comp" -noappend -quiet -no-progress >/dev/null
done
[ -f "$work/tree.iso" ] || xorriso -as mkisofs -quiet -R -o "$work/tree.iso" "$work/tree" 2>/dev/null

fresh() { rm -rf "$work/out" && mkdir -p "$work/out"; }
for image in xz.sqsh zstd.sqsh tree.iso; do
  # Checked once, so a failing run cannot pass for a fast one.
  fresh && "$tool" extract "$work/$image" "$work/out" >/dev/null && diff -r "$work/tree" "$work/out"
  ours=$(timeit fresh "$tool" extract "$work/$image" "$work/out")
  if [ "$image" = tree.iso ]; then
    peer=$(timeit fresh osirrox -indev "$work/$image" -extract / "$work/out")
    versus "ISO (Rock Ridge)" "$ours" "osirrox -extract" "$peer" 1.0
  else
    peer=$(timeit fresh unsquashfs -f -no-progress -p 1 -d "$work/out" "$work/$image")
    versus "SquashFS ${image%.sqsh}" "$ours" "unsquashfs -p 1" "$peer" 1.0
  fi
done
rm -rf "$work/out"

#!/usr/bin/env bash
# Extraction of a compressed source tree with arkiv-tool beside the matching decompressor piped into
# tar, in one run, with `cp -r` of the tree as the floor.
#   bench/tar/run.sh [WORK_DIR] [BUILD_DIR]
# Builds a release arkiv-tool (unless BUILD_DIR holds one), makes a source-like tree of about
# 200 MiB (many small text files and some larger ones), packs it as .tar.gz (pigz), .tar.xz (xz -T0
# with 8 MiB blocks) and .tar.zst, and prints the best of RUNS times for each and the ratios. "list"
# is the open alone (the listing decodes the whole stream once), part of "ours".
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-tar}
build=${2:-$repo/build/bench-release}
runs=${RUNS:-3}
mkdir -p "$work"

if [ ! -x "$build/bin/arkiv-tool" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" -j4 arkiv-tool >/dev/null
fi
tool="$build/bin/arkiv-tool"

tree="$work/tree"
if [ ! -d "$tree" ]; then
  python3 - "$tree" <<'PY'
import os, random, sys
rnd = random.Random(11)
root = sys.argv[1]
words = [''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz_') for _ in range(rnd.randint(2, 12))) for _ in range(30000)]
total = 0
n = 0
while total < 200 << 20:
    d = os.path.join(root, 'src%d' % (n // 200), 'mod%d' % (n // 20))
    os.makedirs(d, exist_ok=True)
    size = rnd.choice([2000, 6000, 15000, 40000, 120000]) if n % 97 else 3 << 20
    lines = []
    length = 0
    while length < size:
        line = '    ' * rnd.randint(0, 3) + ' '.join(rnd.choice(words) for _ in range(rnd.randint(3, 12))) + ';\n'
        lines.append(line)
        length += len(line)
    with open(os.path.join(d, 'file%d.c' % n), 'w') as f:
        f.write(''.join(lines))
    total += length
    n += 1
PY
fi
(cd "$work" && [ -f t.tar.gz ] || tar -C "$tree" -cf - . | pigz -c > t.tar.gz)
(cd "$work" && [ -f t.tar.xz ] || tar -C "$tree" -cf - . | xz -T0 --block-size=8MiB -6 -c > t.tar.xz)
(cd "$work" && [ -f t.tar.zst ] || tar -C "$tree" -cf - . | zstd -q -c > t.tar.zst)

best() {  # best wall time in seconds of RUNS runs of "$@", each into a fresh folder
  local best=""
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir "$work/out"
    sync
    local s e t
    s=$(date +%s.%N)
    (cd "$work/out" && eval "$@") >/dev/null
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

floor=$(best "cp -r '$tree' copy")
printf '%-10s %8s %8s %8s %6s\n' archive list ours tool ratio
for kind in gz xz zst; do
  case $kind in
    gz) ref="pigz -dc '$work/t.tar.gz' | tar -x" ;;
    xz) ref="xz -T0 -dc '$work/t.tar.xz' | tar -x" ;;
    zst) ref="zstd -dc '$work/t.tar.zst' | tar -x" ;;
  esac
  listing=$(best "'$tool' list '$work/t.tar.$kind'")
  ours=$(best "'$tool' extract '$work/t.tar.$kind' .")
  theirs=$(best "$ref")
  printf '%-10s %8.2f %8.2f %8.2f %6.2f\n' "t.tar.$kind" "$listing" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
done
printf 'cp -r floor: %.2f s for %s\n' "$floor" "$(du -sh "$tree" | cut -f1)"

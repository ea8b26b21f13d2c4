#!/usr/bin/env bash
# ZIP extraction and listing against the reference tools, in one run.
#   bench/zip/run.sh [WORK_DIR]
# Builds a release arkiv-tool, makes the corpus once (10,000 small files of mixed text and binary,
# 8 files of 64 MiB, and an archive of 200,000 near-empty entries), then prints wall times and ratios:
# our extraction against unzip -q, 7zz x and bsdtar -xf, the cp -r floor of the file system, and
# our listing against 7zz l with its peak memory per entry. Each time is the best of RUNS (3) runs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-zip}
threads=${THREADS:-8}
mkdir -p "$work"

. "$repo/bench/common.sh"
release_build arkiv-tool
tool="$build/bin/arkiv-tool"

corpus="$work/corpus"
if [ ! -f "$work/corpus.zip" ]; then
  rm -rf "$corpus" && mkdir -p "$corpus/small" "$corpus/large"
  python3 - "$corpus" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
words = [bytes(rnd.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 9))) for _ in range(2000)]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += rnd.choice(words) + (b'\n' if rnd.random() < 0.1 else b' ')
    return bytes(out[:n])
for i in range(10000):
    d = os.path.join(root, 'small', '%02d' % (i % 100))
    os.makedirs(d, exist_ok=True)
    n = rnd.randint(100, 30000)
    data = text(n) if i % 2 == 0 else os.urandom(n)
    open(os.path.join(d, 'f%05d.%s' % (i, 'txt' if i % 2 == 0 else 'bin')), 'wb').write(data)
chunk = text(1 << 20)
for i in range(8):
    with open(os.path.join(root, 'large', 'big%d' % i), 'wb') as f:
        for k in range(64):
            f.write(chunk if (i % 2 == 0) else os.urandom(1 << 20))
PY
  (cd "$work" && zip -q -r corpus.zip corpus)
fi
if [ ! -f "$work/many.zip" ]; then
  rm -rf "$work/many" && mkdir -p "$work/many"
  python3 - "$work/many" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(200000):
    d = os.path.join(root, 'd%03d' % (i // 1000))
    if i % 1000 == 0: os.makedirs(d)
    with open(os.path.join(d, 'e%06d' % i), 'wb') as f: f.write(b'x')
PY
  (cd "$work" && zip -q -r many.zip many)
  rm -rf "$work/many"
fi

# Wall time of a command in seconds: the best of RUNS runs (3 unless set), page cache warm (one
# untimed run first). Before each run the prepare command (untimed) clears the command's output, and
# the dirty pages of the run before are written out, so that neither removing the last tree nor one
# tool's write-back lands in the next one's time.
#   timeit PREPARE COMMAND...
runs=${RUNS:-3}
timeit() {
  local prepare=$1
  shift
  $prepare
  "$@" >/dev/null 2>&1 || true
  local best="" start end t
  for _ in $(seq "$runs"); do
    $prepare
    sync
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
fresh() { rm -rf "$work/out" && mkdir -p "$work/out"; }
no_copy() { rm -rf "$work/copy"; }

ours() { "$tool" extract "$work/corpus.zip" "$work/out" --threads "$threads" --overwrite overwrite; }
ours1() { "$tool" extract "$work/corpus.zip" "$work/out" --threads 1 --overwrite overwrite; }
unzip_x() { unzip -q -o "$work/corpus.zip" -d "$work/out"; }
sevenz_x() { 7zz x -y -bd -mmt="$threads" -o"$work/out" "$work/corpus.zip"; }
bsdtar_x() { bsdtar -xf "$work/corpus.zip" -C "$work/out"; }
rm -rf "$work/tree" && mkdir -p "$work/tree" && unzip -q "$work/corpus.zip" -d "$work/tree"
cp_r() { cp -r "$work/tree" "$work/copy"; }

t_ours=$(timeit fresh ours)
t_ours1=$(timeit fresh ours1)
t_unzip=$(timeit fresh unzip_x)
t_7zz=$(timeit fresh sevenz_x)
t_bsdtar=$(timeit fresh bsdtar_x)
t_cp=$(timeit no_copy cp_r)
t_list=$(timeit true "$tool" list "$work/many.zip")
t_7zl=$(timeit true 7zz l "$work/many.zip")

peak_kib=$(/usr/bin/time -v "$tool" list "$work/many.zip" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
base_kib=$( (/usr/bin/time -v "$tool" list /dev/null 2>&1 >/dev/null || true) | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
names=$(unzip -Z1 "$work/many.zip" | wc -c)
entries=$(unzip -Z1 "$work/many.zip" | wc -l)

ratio() { echo "scale=2; $1 / $2" | bc -l; }
faster=$(echo "if ($t_7zz < $t_bsdtar) $t_7zz else $t_bsdtar" | bc -l)
printf 'extraction (%s threads)   %8.3f s\n' "$threads" "$t_ours"
printf 'extraction (1 thread)     %8.3f s\n' "$t_ours1"
printf 'unzip -q                  %8.3f s   ours/unzip  %s\n' "$t_unzip" "$(ratio "$t_ours" "$t_unzip")"
printf '7zz x                     %8.3f s   ours/7zz    %s\n' "$t_7zz" "$(ratio "$t_ours" "$t_7zz")"
printf 'bsdtar -xf                %8.3f s   ours/bsdtar %s\n' "$t_bsdtar" "$(ratio "$t_ours" "$t_bsdtar")"
printf 'faster of 7zz and bsdtar            ours/faster %s (goal <= 0.5)\n' "$(ratio "$t_ours" "$faster")"
printf 'cp -r of the tree         %8.3f s   ours/cp     %s (goal <= 1.5)\n' "$t_cp" "$(ratio "$t_ours" "$t_cp")"
printf 'listing %s entries    %8.3f s\n' "$entries" "$t_list"
printf '7zz l                     %8.3f s   ours/7zz    %s (goal <= 0.5)\n' "$t_7zl" "$(ratio "$t_list" "$t_7zl")"
printf 'listing peak memory       %8d KiB (%d KiB at rest): %s bytes per entry beyond the %s name bytes (goal < 400)\n' \
  "$peak_kib" "$base_kib" "$(echo "scale=1; (($peak_kib - $base_kib) * 1024 - $names) / $entries" | bc -l)" "$names"

#!/usr/bin/env bash
# CAB and Apple Archive creation against peer tools, in one run.
#   bench/create/cab-aar.sh [WORK_DIR]
# Builds a release arkiv-tool and two corpora: a 200 MiB folder of mixed data (MIXED_MB) and the
# extraction corpus of bench/zip/run.sh (10,000 small files of text and random bytes, 8 files of
# 64 MiB; BIG scales the count of large files). Prints wall times, sizes and ratios: CAB (MSZIP)
# against gcab -c -z, Apple Archive at level 1 against tar -cf - | zstd -T0 -1. Each time is the
# best of RUNS (3) runs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-cab-aar}
runs=${RUNS:-3}
mixed_mb=${MIXED_MB:-200}
big=${BIG:-8}
mkdir -p "$work"

. "$repo/bench/common.sh"
release_build arkiv-tool
tool="$build/bin/arkiv-tool"

[ -d "$work/mixed" ] || mixed_data "$work/mixed" "$mixed_mb"
corpus="$work/corpus"
if [ ! -d "$corpus" ]; then
  mkdir -p "$corpus/small" "$corpus/large"
  python3 - "$corpus" "$big" <<'PY'
import os, random, sys
root, big = sys.argv[1], int(sys.argv[2])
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
for i in range(big):
    with open(os.path.join(root, 'large', 'big%d' % i), 'wb') as f:
        for k in range(64):
            f.write(chunk if i % 2 == 0 else os.urandom(1 << 20))
PY
fi

best() {  # best wall time in seconds of running "$@" RUNS times
  local b=""
  for _ in $(seq "$runs"); do
    local t
    t=$(timed "$@")
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

row() {  # name ours_time ours_file peer_time peer_file
  local os ps
  os=$(stat -c %s "$3"); ps=$(stat -c %s "$5")
  printf '%-6s ours %7.2fs %11d B   peer %7.2fs %11d B   time %.2fx  size %.3fx\n' \
    "$1" "$2" "$os" "$4" "$ps" "$(echo "$2 / $4" | bc -l)" "$(echo "$os / $ps" | bc -l)"
}

cd "$work"
t_cab=$(best sh -c "cd '$work' && rm -f ours.cab && '$tool' create ours.cab mixed")
t_gcab=$(best sh -c "cd '$work' && rm -f peer.cab && gcab -c -z peer.cab mixed/*")
row "cab" "$t_cab" ours.cab "$t_gcab" peer.cab
t_aar=$(best sh -c "cd '$work' && rm -f ours.aar && '$tool' create ours.aar corpus --level 1")
t_zst=$(best sh -c "cd '$work' && tar -cf - corpus | zstd -q -T0 -1 > peer.tar.zst")
row "aar" "$t_aar" ours.aar "$t_zst" peer.tar.zst

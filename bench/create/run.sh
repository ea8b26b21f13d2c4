#!/usr/bin/env bash
# Archive creation against the reference tools, in one run.
#   bench/create/run.sh [WORK_DIR]
# Builds a release arkiv-tool and a corpus (2,000 small files of mixed text and binary and 4 files of
# 32 MiB, half text, half random; SMALL and LARGE scale it), then prints wall times, sizes and ratios:
# ZIP deflate against 7zz a -tzip -mmt, tar.gz at level 6 against tar | pigz -6, tar.xz at level 6
# against tar | xz -T0 -6, tar.zst at level 2 against tar | zstd -T0 -3. Each time is the best of
# RUNS (3) runs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-create}
small=${SMALL:-2000}
large=${LARGE:-4}
mkdir -p "$work"

. "$repo/bench/common.sh"
release_build arkiv-tool
tool="$build/bin/arkiv-tool"

corpus="$work/corpus"
[ -d "$corpus" ] || mixed_tree "$corpus" "$small" "$large" 32

cd "$work"
ours() { rm -f "$1"; "$tool" create "$@"; }
t_zip=$(best ours ours.zip corpus --method Deflate)
t_7z=$(best sh -c 'rm -f peer.zip; 7zz a -tzip -mmt -bd peer.zip corpus')
row "zip" "$t_zip" ours.zip "$t_7z" peer.zip
t_gz=$(best ours ours.tar.gz corpus --level 6)
t_pigz=$(best sh -c 'tar -cf - corpus | pigz -6 > peer.tar.gz')
row "tar.gz" "$t_gz" ours.tar.gz "$t_pigz" peer.tar.gz
t_xz=$(best ours ours.tar.xz corpus --level 6)
t_pxz=$(best sh -c 'tar -cf - corpus | xz -T0 -6 > peer.tar.xz')
row "tar.xz" "$t_xz" ours.tar.xz "$t_pxz" peer.tar.xz
t_zst=$(best ours ours.tar.zst corpus --level 2)
t_pzst=$(best sh -c 'tar -cf - corpus | zstd -q -T0 -3 > peer.tar.zst')
row "tar.zst" "$t_zst" ours.tar.zst "$t_pzst" peer.tar.zst

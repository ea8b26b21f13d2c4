#!/bin/sh
# Times RAR extraction against unar and bsdtar in one run: each compressed or solid fixture is
# extracted repeatedly until about TARGET_MB of output, by each tool, and the ratio to the faster
# reference is printed (goal: at most 0.7).
#   bench/rar/extract.sh [ARKIV_TOOL] [TARGET_MB] [MAX_REPEATS]
# Build ARKIV_TOOL in Release for meaningful figures (default: build/release/bin/arkiv-tool).
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
tool=${1:-$repo/build/release/bin/arkiv-tool}
target_mb=${2:-256}
max_repeat=${3:-300}
fixtures=$repo/tests/fixtures/libarchive
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

run_times() {  # label repeat command...
  label=$1 repeat=$2
  shift 2
  start=$(now)
  i=0
  while [ "$i" -lt "$repeat" ]; do
    rm -rf "$work/out" && mkdir "$work/out"
    (cd "$work/out" && "$@" >/dev/null 2>&1) || true
    i=$((i + 1))
  done
  echo "$(now) - $start" | bc
}

printf '%-36s %8s %10s %10s %10s %7s\n' fixture repeats ours unar bsdtar ratio
for name in rar5_compressed.rar rar5_solid.rar rar5_multiple_files_solid.rar rar5_arm.rar \
            rar5_multiarchive_solid.part01.rar rar5_multiarchive.part01.rar; do
  archive=$fixtures/$name
  size=$("$tool" list "$archive" | awk -F'\t' '$1 == "archive" { for (i = 1; i <= NF; i++) if ($i ~ /^unpacked=/) { sub("unpacked=", "", $i); print $i } }')
  [ -n "$size" ] && [ "$size" -gt 0 ] || continue
  # Capped so the tiny fixtures measure decoding a while rather than process start-up alone.
  repeat=$(( target_mb * 1048576 / size ))
  [ "$repeat" -ge 1 ] || repeat=1
  [ "$repeat" -le "$max_repeat" ] || repeat=$max_repeat
  ours=$(run_times ours "$repeat" "$tool" extract "$archive" "$work/out")
  unar_t=$(run_times unar "$repeat" unar -q -f -o "$work/out" "$archive")
  bsd_t=$(run_times bsdtar "$repeat" bsdtar -xf "$archive")
  best=$(echo "if ($unar_t < $bsd_t) $unar_t else $bsd_t" | bc)
  ratio=$(echo "scale=2; $ours / $best" | bc)
  printf '%-36s %8d %10.2f %10.2f %10.2f %7s\n' "$name" "$repeat" "$ours" "$unar_t" "$bsd_t" "$ratio"
done

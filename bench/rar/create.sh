#!/bin/sh
# RAR creation against the peers in one run, on the corpus bench/zip/run.sh makes (run that first):
#   level 3, not solid: wall time against `7zz a -tzip -mmt` (goal at most 1.0x) and archive size
#   against that ZIP (goal at most 0.9x);
#   level 5, solid, the text files only: archive size against `xz -6` of a tar of them (goal within
#   1.15x).
# Each time is the best of RUNS (3) runs, ours and the peer's taken in turn.
#   bench/rar/create.sh [ARKIV_TOOL] [CORPUS]
# Build ARKIV_TOOL in Release for meaningful figures (default: build/release/bin/arkiv-tool).
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
tool=$(realpath "${1:-$repo/build/release/bin/arkiv-tool}")
corpus=$(realpath -m "${2:-/tmp/zarnik-bench-zip/corpus}")
runs=${RUNS:-3}
[ -d "$corpus" ] || { echo "no corpus at $corpus: run bench/zip/run.sh first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

run_once() {  # command...: the wall time of one run, in a fresh $work/out
  rm -rf "$work/out" && mkdir "$work/out"
  start=$(now)
  (cd "$work/out" && "$@" >/dev/null 2>&1)
  echo "$(now) - $start" | bc
}

smaller() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

size() { stat -c %s "$1"; }
ratio() { echo "scale=3; $1 / $2" | bc; }

# Our runs and the peer's alternate, so that a change in the machine's load falls on both.
t_rar= t_zip=
i=0
while [ "$i" -lt "$runs" ]; do
  t_rar=$(smaller "$t_rar" "$(run_once "$tool" create "$work/out/c.rar" "$corpus" --level 3 --no-solid)")
  t_zip=$(smaller "$t_zip" "$(run_once 7zz a -tzip -mmt "$work/out/c.zip" "$corpus")")
  i=$((i + 1))
done
"$tool" create "$work/c.rar" "$corpus" --level 3 --no-solid >/dev/null
7zz a -tzip -mmt "$work/c.zip" "$corpus" >/dev/null
echo "level 3 non-solid: rar ${t_rar}s, 7zz zip ${t_zip}s, time ratio $(ratio "$t_rar" "$t_zip") (goal <= 1.0)"
echo "  sizes: rar $(size "$work/c.rar"), zip $(size "$work/c.zip"), ratio $(ratio "$(size "$work/c.rar")" "$(size "$work/c.zip")") (goal <= 0.9)"

mkdir -p "$work/text"
find "$corpus" -name '*.txt' -exec cp --parents {} "$work/text" \;
"$tool" create "$work/t.rar" "$work/text" --level 5 --solid >/dev/null
tar -cf - -C "$work/text" . | xz -6 > "$work/t.tar.xz"
echo "level 5 solid text: rar $(size "$work/t.rar"), xz -6 $(size "$work/t.tar.xz"), ratio $(ratio "$(size "$work/t.rar")" "$(size "$work/t.tar.xz")") (goal <= 1.15)"

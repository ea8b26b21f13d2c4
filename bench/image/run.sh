#!/usr/bin/env bash
# ISO and DMG creation against xorriso, in one run.
#   bench/image/run.sh [WORK_DIR]
# Builds a release arkiv-tool and uses the corpus bench/zip/run.sh makes (CORPUS, by default
# /tmp/zarnik-bench-zip/corpus: 10,000 small files and 8 files of 64 MiB). Prints the best of RUNS (3)
# wall times and the ratios: our ISO against `xorriso -as mkisofs -R -J`, our DMG against that xorriso
# run followed by `pigz -6` of its image, with the output sizes.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/zarnik-bench-image}
corpus=${CORPUS:-/tmp/zarnik-bench-zip/corpus}
runs=${RUNS:-3}
mkdir -p "$work"
if [ ! -d "$corpus" ]; then
  echo "no corpus at $corpus: run bench/zip/run.sh once, or set CORPUS" >&2
  exit 1
fi

. "$repo/bench/common.sh"
release_build arkiv-tool
tool="$build/bin/arkiv-tool"

best() {
  local best=""
  for _ in $(seq "$runs"); do
    local t
    t=$(timed "$@")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

ours_iso=$(best "$tool" create x.iso "$corpus")
theirs_iso=$(best xorriso -as mkisofs -quiet -R -J -o x.iso "$corpus")
ours_dmg=$(best "$tool" create x.dmg "$corpus")
theirs_dmg=$(best sh -c "xorriso -as mkisofs -quiet -R -J -o x.iso '$corpus' && pigz -6 -k x.iso")

(cd "$work" && rm -rf sizes && mkdir sizes && cd sizes && "$tool" create x.iso "$corpus" >/dev/null \
  && "$tool" create x.dmg "$corpus" >/dev/null && xorriso -as mkisofs -quiet -R -J -o ref.iso "$corpus" 2>/dev/null \
  && pigz -6 -k ref.iso)
size() { stat -c %s "$work/sizes/$1"; }

printf '%-34s %8s %8s %7s\n' "create" "ours s" "peer s" "ratio"
printf '%-34s %8.2f %8.2f %7.2f\n' "iso vs xorriso -R -J" "$ours_iso" "$theirs_iso" "$(echo "$ours_iso / $theirs_iso" | bc -l)"
printf '%-34s %8.2f %8.2f %7.2f\n' "dmg vs xorriso + pigz -6" "$ours_dmg" "$theirs_dmg" "$(echo "$ours_dmg / $theirs_dmg" | bc -l)"
printf 'sizes: iso %s (xorriso %s), dmg %s (iso.gz %s)\n' "$(size x.iso)" "$(size ref.iso)" "$(size x.dmg)" "$(size ref.iso.gz)"
rm -rf "$work/sizes" "$work/out"

#!/usr/bin/env bash
# The benchmark table: extraction and creation of one corpus by arkiv-tool against the reference
# tools, all in one run, one line per job.
#   bench/run.sh [WORK_DIR]
# Makes the corpus once in WORK_DIR (default /tmp/zarnik-bench-run): 10,000 small files of mixed
# text and binary in 100 folders and 8 files of 64 MiB of log-like text. Then archives it with the
# reference tools' defaults (zip -r, 7zz a -tzip -mmt, 7zz a, tar | pigz, tar | xz -T0,
# tar | zstd -T0; RAR by our own writer, as no RAR tool is at hand) and times our extraction of each
# against its peers, and each of our writers against the peers of the creation benches. The small
# files alone (a second tree, "smalls") are archived as RAR too, for the jobs whose time goes per file:
# their extraction against unar (also on one thread, CPU time against wall time) and their creation
# against 7zz a -t7z.
# A line shows our time, the best peer and its time, the ratio and its goal, both peak memories
# (maximum resident set size from /usr/bin/time; for a pipeline, its largest process) and, for
# extraction, whether our tree equals the corpus (diff -r); creation lines add the archive sizes.
# The first line is `cp -r` of the tree: the floor of the file system under every extraction.
# Every time is the best of RUNS (3) runs with the page cache warm.
#   BENCH_SCALE=<percent>  scales the number of files (not their size) for a quick check
#   THREADS=<n>            threads for both sides (default 8)
#   ONLY=<regex>           runs only the jobs whose name matches (e.g. ONLY='^create tar')
#   ARKIV_TOOL=<path>      measures that arkiv-tool instead of building build/bench-release
# Run by hand on a Release build, never as a test.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/common.sh"
work_folder "${1:-/tmp/zarnik-bench-run}"
threads=${THREADS:-8}
only=${ONLY:-.}
if [ -n "${ARKIV_TOOL:-}" ]; then
  tool=$(realpath "$ARKIV_TOOL")
else
  release_build arkiv-tool
  tool="$build/bin/arkiv-tool"
fi

# The corpus and the reference archives, made once per scale; `ready` names the scale they are of.
small=$(scaled 10000)
large=$(scaled 8)
if [ "$(cat "$work/ready" 2>/dev/null)" != "$small $large" ]; then
  rm -rf "$work/corpus" "$work/ref" "$work/ready"
  mixed_tree "$work/corpus" "$small" "$large" 64 log
  mkdir "$work/ref"
  (cd "$work" &&
    zip -q -r ref/zip-r.zip corpus &&
    7zz a -tzip -mmt -bd ref/7zz.zip corpus >/dev/null &&
    7zz a -bd ref/7zz.7z corpus >/dev/null &&
    tar -cf - corpus | pigz > ref/pigz.tar.gz &&
    tar -cf - corpus | xz -T0 > ref/xz.tar.xz &&
    tar -cf - corpus | zstd -q -T0 > ref/zstd.tar.zst)
  echo "$small $large" > "$work/ready"
fi
# The small files alone, for the jobs whose time goes per file rather than per byte.
if [ "$(cat "$work/smalls.ready" 2>/dev/null)" != "$small" ]; then
  rm -rf "$work/smalls"
  mixed_tree "$work/smalls" "$small" 0
  echo "$small" > "$work/smalls.ready"
fi
# Made by the tool measured, so remade on every run that extracts it (minutes of solid compression);
# without a RAR writer its rows are left out.
rm -f "$work/ref/ours.rar" "$work/ref/ours-small.rar"
if [[ "extract rar (ours)" =~ $only ]]; then
  (cd "$work" && "$tool" create ref/ours.rar corpus >/dev/null 2>&1) || echo "no RAR rows: $tool cannot write RAR"
fi
if [[ "extract rar small files" =~ $only || "extract rar small, 1 thread" =~ $only ]]; then
  (cd "$work" && "$tool" create ref/ours-small.rar smalls >/dev/null 2>&1) || echo "no RAR rows: $tool cannot write RAR"
fi
export tool work threads

fresh() { rm -rf "$work/out" && mkdir -p "$work/out"; }
no_made() { rm -rf "$work/made" && mkdir -p "$work/made"; }
no_copy() { rm -rf "$work/copy"; }
kib_to_mib() { echo $((($1 + 512) / 1024)); }

# prepare command: sets `secs` to the best wall time of RUNS runs of `sh -c command` (each after
# prepare, untimed, and a sync), `peak` to the largest peak memory in KiB of any run, and `ok` to
# whether every run succeeded.
measure() {
  local prepare=$1 command=$2 start end t rss
  secs="" peak=0 ok=yes
  for _ in $(seq "${RUNS:-3}"); do
    $prepare
    sync
    start=$(now)
    /usr/bin/time -f %M -o "$work/rss" sh -c "$command" >/dev/null 2>&1 || ok=no
    end=$(now)
    t=$(echo "$end - $start" | bc -l)
    rss=$(tail -n 1 "$work/rss")
    [ "$rss" -gt "$peak" ] 2>/dev/null && peak=$rss
    if [ -z "$secs" ] || [ "$(echo "$t < $secs" | bc -l)" = 1 ]; then secs=$t; fi
  done
}

# prepare ours peer...: times our command and each peer's ("label::command"), keeping the fastest
# peer; sets o_secs, o_peak, o_ok, p_name, p_secs, p_peak, p_ok.
contest() {
  local prepare=$1 ours=$2 peer
  shift 2
  measure "$prepare" "$ours"
  o_secs=$secs o_peak=$peak o_ok=$ok
  p_secs=""
  for peer in "$@"; do
    measure "$prepare" "${peer#*::}"
    if [ -z "$p_secs" ] || [ "$(echo "$secs < $p_secs" | bc -l)" = 1 ]; then
      p_name=${peer%%::*} p_secs=$secs p_peak=$peak p_ok=$ok
    fi
  done
}

# Page cache warm for a file or folder.
warm() { find "$@" -type f -exec cat {} + >/dev/null; }

header_printed=""
header() {
  [ -n "$header_printed" ] && return
  header_printed=yes
  printf '%-22s %8s %8s  %-24s %8s %8s  %6s %-8s %s\n' job ours MiB "best peer" peer MiB ratio goal check
}

# name archive goal peer...: our extraction of the archive against the peers; the check is diff -r
# of our tree against the tree archived, $work/$tree (tree: "corpus" unless set).
extraction() {
  local name=$1 archive=$2 goal=$3 same tree=${tree:-corpus}
  shift 3
  [[ $name =~ $only ]] && [ -f "$archive" ] || return 0
  warm "$archive"
  contest fresh "\"\$tool\" extract '$archive' \"\$work/out\" --threads \"\$threads\" --overwrite overwrite" "$@"
  fresh
  "$tool" extract "$archive" "$work/out" --threads "$threads" --overwrite overwrite >/dev/null 2>&1 || true
  if diff -r "$work/$tree" "$work/out/$tree" >/dev/null 2>&1; then same="tree same"; else same="TREE DIFFERS"; fi
  [ "$o_ok$p_ok" = yesyes ] || same="$same, FAILED (ours $o_ok, peer $p_ok)"
  header
  printf '%-22s %7.2fs %8s  %-24s %7.2fs %8s  %5sx <=%-6s %s\n' "$name" "$o_secs" "$(kib_to_mib "$o_peak")" \
    "$p_name" "$p_secs" "$(kib_to_mib "$p_peak")" "$(ratio "$o_secs" "$p_secs")" "$goal" "$same"
}

# name ours_file peer_file time_goal size_goal ours peer...: our creation against the peers, each
# writing its file in $work/made; the archives of the fastest peer and ours are compared in size.
creation() {
  local name=$1 ours_file=$2 peer_file=$3 time_goal=$4 size_goal=$5 ours=$6 os ps state=""
  shift 6
  [[ $name =~ $only ]] || return 0
  local peers=() peer
  for peer in "$@"; do peers+=("${peer%%::*}::cd \"\$work\" && ${peer#*::}"); done
  contest no_made "cd \"\$work\" && $ours" "${peers[@]}"
  # The sizes come from one more run of each side, the fastest peer only.
  no_made
  (cd "$work" && sh -c "$ours" >/dev/null 2>&1) || true
  for peer in "$@"; do [ "${peer%%::*}" = "$p_name" ] && (cd "$work" && sh -c "${peer#*::}" >/dev/null 2>&1) || true; done
  os=$(stat -c %s "$work/made/$ours_file" 2>/dev/null || echo 0)
  ps=$(stat -c %s "$work/made/$peer_file" 2>/dev/null || echo 1)
  [ "$o_ok$p_ok" = yesyes ] || state=", FAILED (ours $o_ok, peer $p_ok)"
  header
  printf '%-22s %7.2fs %8s  %-24s %7.2fs %8s  %5sx <=%-6s size %.3fx (<= %s) %d / %d B%s\n' "$name" "$o_secs" \
    "$(kib_to_mib "$o_peak")" "$p_name" "$p_secs" "$(kib_to_mib "$p_peak")" "$(ratio "$o_secs" "$p_secs")" \
    "$time_goal" "$(echo "$os / $ps" | bc -l)" "$size_goal" "$os" "$ps" "$state"
}

warm "$work/corpus"
measure no_copy "cp -r \"\$work/corpus\" \"\$work/copy\""
no_copy
printf 'cp -r of the tree (%s, %d files): %.2fs, %s MiB peak; loaded machine: compare ratios only\n' \
  "$(du -sh "$work/corpus" | cut -f1)" "$(find "$work/corpus" -type f | wc -l)" "$secs" "$(kib_to_mib "$peak")"

ref=$work/ref
extraction "extract zip (zip -r)" "$ref/zip-r.zip" 0.3 \
  "7zz x::7zz x -y -bd -mmt=\"\$threads\" -o\"\$work/out\" '$ref/zip-r.zip'" \
  "bsdtar -xf::bsdtar -xf '$ref/zip-r.zip' -C \"\$work/out\""
extraction "extract zip (7zz)" "$ref/7zz.zip" 0.3 \
  "7zz x::7zz x -y -bd -mmt=\"\$threads\" -o\"\$work/out\" '$ref/7zz.zip'" \
  "bsdtar -xf::bsdtar -xf '$ref/7zz.zip' -C \"\$work/out\""
extraction "extract 7z (7zz)" "$ref/7zz.7z" 0.8 \
  "7zz x::7zz x -y -bd -mmt=\"\$threads\" -o\"\$work/out\" '$ref/7zz.7z'"
# One thread on both sides.
threads=1 extraction "extract 7z, 1 thread" "$ref/7zz.7z" 1.1 \
  "7zz x -mmt=1::7zz x -y -bd -mmt=1 -o\"\$work/out\" '$ref/7zz.7z'"
extraction "extract tar.gz (pigz)" "$ref/pigz.tar.gz" 0.6 \
  "pigz -dc | tar -x::cd \"\$work/out\" && pigz -dc '$ref/pigz.tar.gz' | tar -x"
extraction "extract tar.xz (xz)" "$ref/xz.tar.xz" 0.6 \
  "xz -T0 -dc | tar -x::cd \"\$work/out\" && xz -T0 -dc '$ref/xz.tar.xz' | tar -x"
extraction "extract tar.zst (zstd)" "$ref/zstd.tar.zst" 0.8 \
  "zstd -dc | tar -x::cd \"\$work/out\" && zstd -dc '$ref/zstd.tar.zst' | tar -x"
extraction "extract rar (ours)" "$ref/ours.rar" - \
  "unar::unar -q -f -o \"\$work/out\" '$ref/ours.rar'" \
  "bsdtar -xf::bsdtar -xf '$ref/ours.rar' -C \"\$work/out\""
# The hash of every file and the files' own overhead dominate here, not the decoding.
tree=smalls extraction "extract rar small files" "$ref/ours-small.rar" 1.0 \
  "unar::unar -q -f -o \"\$work/out\" '$ref/ours-small.rar'"
# One thread: what the extraction spends beyond it (idle threads spinning) shows as CPU over wall.
if [[ "extract rar small, 1 thread" =~ $only ]] && [ -f "$ref/ours-small.rar" ]; then
  fresh
  /usr/bin/time -f '%e %U %S' -o "$work/cpu" "$tool" extract "$ref/ours-small.rar" "$work/out" --threads 1 \
    --overwrite overwrite >/dev/null 2>&1 || true
  read -r wall user system < "$work/cpu"
  header
  printf '%-22s %7.2fs wall, %.2fs CPU: CPU/wall %.2fx (<= 1.2)\n' "extract rar small, 1 thread" "$wall" \
    "$(echo "$user + $system" | bc -l)" "$(echo "($user + $system) / $wall" | bc -l)"
fi

creation "create zip" ours.zip 7zz.zip 0.5 1.02 \
  "\"\$tool\" create made/ours.zip corpus --method Deflate --threads \"\$threads\"" \
  "7zz a -tzip -mmt::7zz a -tzip -mmt=\"\$threads\" -bd made/7zz.zip corpus"
creation "create 7z" ours.7z 7zz.7z 0.9 1.02 \
  "\"\$tool\" create made/ours.7z corpus --level 5 --threads \"\$threads\"" \
  "7zz a -mx5::7zz a -bd -mx5 -mmt=\"\$threads\" made/7zz.7z corpus"
creation "create tar.gz" ours.tar.gz peer.tar.gz 0.8 1.02 \
  "\"\$tool\" create made/ours.tar.gz corpus --level 6 --threads \"\$threads\"" \
  "tar | pigz -6::tar -cf - corpus | pigz -6 -p \"\$threads\" > made/peer.tar.gz"
creation "create tar.xz" ours.tar.xz peer.tar.xz 0.9 1.02 \
  "\"\$tool\" create made/ours.tar.xz corpus --level 6 --threads \"\$threads\"" \
  "tar | xz -T0 -6::tar -cf - corpus | xz -T\"\$threads\" -6 > made/peer.tar.xz"
creation "create tar.zst" ours.tar.zst peer.tar.zst 0.95 1.02 \
  "\"\$tool\" create made/ours.tar.zst corpus --level 2 --threads \"\$threads\"" \
  "tar | zstd -T0 -3::tar -cf - corpus | zstd -q -T\"\$threads\" -3 > made/peer.tar.zst"
creation "create rar" ours.rar 7zz.zip 1.0 0.9 \
  "\"\$tool\" create made/ours.rar corpus --level 3 --no-solid --threads \"\$threads\"" \
  "7zz a -tzip -mmt::7zz a -tzip -mmt=\"\$threads\" -bd made/7zz.zip corpus"
# RAR with its own defaults (solid, dictionary-based) against the nearest peer that writes the same kind.
creation "create rar default" ours.rar 7zz.7z 1.0 1.05 \
  "\"\$tool\" create made/ours.rar corpus --threads \"\$threads\"" \
  "7zz a -t7z::7zz a -t7z -bd -mmt=\"\$threads\" made/7zz.7z corpus"
creation "create rar small files" ours.rar 7zz.7z 1.0 1.05 \
  "\"\$tool\" create made/ours.rar smalls --threads \"\$threads\"" \
  "7zz a -t7z::7zz a -t7z -bd -mmt=\"\$threads\" made/7zz.7z smalls"
# Size only: level 5 solid RAR of the corpus's text files against xz -6 of a tar of them.
if [[ "create rar 5 solid txt" =~ $only ]]; then
  rm -rf "$work/text" && no_made && mkdir "$work/text"
  (cd "$work/corpus" && find . -name '*.txt' -exec cp --parents {} "$work/text" \;)
  "$tool" create "$work/made/text.rar" "$work/text" --level 5 --solid --threads "$threads" >/dev/null 2>&1 || true
  tar -cf - -C "$work/text" . | xz -6 > "$work/made/text.tar.xz"
  os=$(stat -c %s "$work/made/text.rar" 2>/dev/null || echo 0)
  ps=$(stat -c %s "$work/made/text.tar.xz")
  printf '%-22s size %.3fx (<= 1.15) %d / %d B against xz -6\n' "create rar 5 solid txt" \
    "$(echo "$os / $ps" | bc -l)" "$os" "$ps"
  rm -rf "$work/text"
fi

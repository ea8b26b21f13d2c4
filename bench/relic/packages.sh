#!/usr/bin/env bash
# Package and payload extraction against the reference tools, in one run: an RPM of 200 MiB of text
# and x86 code in 100 KiB files with an xz payload (rpmbuild, w6.xzdio), extracted as one batch by
# us and by rpm2cpio | cpio -idm, and a DMG of 100 MiB of the same kind of data in 1 MiB LZFSE
# chunks (our encoder, the tests' UDIF writer) extracted by us and by 7zz x -tDmg. Prints each
# time, the reference's and the ratio (goal: at most 1.0 each). Each time is the best of RUNS (3)
# runs, page cache warm; BENCH_SCALE scales the data.
#   bench/relic/packages.sh [WORK_DIR]   (without one, a temporary folder removed at exit)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/bench/common.sh"
work_folder "${1:-}"
release_build arkiv-tool codecs
tool="$build/bin/arkiv-tool"
codec_program "$repo/bench/relic/lzfse_dmg.cpp" "$work/lzfse_dmg" -I"$repo/tests/relic_disk"

text_and_code "$work/rpm.bin" "$(scaled 200)"
if [ ! -f "$work/data.rpm" ]; then
  rm -rf "$work/tree" && mkdir -p "$work/tree"
  (cd "$work/tree" && split -b 100K -a 4 "$work/rpm.bin" part)
  cat > "$work/data.spec" <<'SPEC'
Name: benchdata
Version: 1
Release: 1
Summary: Benchmark payload
License: MIT
BuildArch: noarch
%description
Benchmark payload.
%install
mkdir -p %{buildroot}/opt/benchdata
cp -r %{tree}/. %{buildroot}/opt/benchdata/
%files
/opt/benchdata
SPEC
  rpmbuild -bb --quiet --define "_topdir $work/rpmbuild" --define "_binary_payload w6.xzdio" --define "tree $work/tree" \
    --define "__os_install_post %{nil}" --define "debug_package %{nil}" "$work/data.spec" >/dev/null
  mv "$work"/rpmbuild/RPMS/noarch/benchdata-1-1.noarch.rpm "$work/data.rpm"
  rm -rf "$work/rpmbuild"
fi

text_and_code "$work/dmg.bin" "$(scaled 100)"
[ -f "$work/data.dmg" ] || "$work/lzfse_dmg" "$work/dmg.bin" "$work/data.dmg"

fresh() { rm -rf "$work/out" && mkdir -p "$work/out"; }
rpm_peer() { (cd "$work/out" && rpm2cpio "$work/data.rpm" | cpio -idm --quiet); }

# Each output checked once, so a failing run cannot pass for a fast one.
fresh && "$tool" extract "$work/data.rpm" "$work/out" >/dev/null && diff -r "$work/tree" "$work/out/opt/benchdata"
t_rpm=$(timeit fresh "$tool" extract "$work/data.rpm" "$work/out")
t_cpio=$(timeit fresh rpm_peer)
versus "xz RPM" "$t_rpm" "rpm2cpio | cpio -idm" "$t_cpio" 1.0

fresh && "$tool" extract "$work/data.dmg" "$work/out" >/dev/null
find "$work/out" -type f -exec cat {} + | cmp -s - "$work/dmg.bin" || { echo "the DMG extracts wrong" >&2; exit 1; }
t_dmg=$(timeit fresh "$tool" extract "$work/data.dmg" "$work/out")
# The type is named, or 7zz goes on to open the disk as the file system its partition names.
t_7zz=$(timeit fresh 7zz x -tDmg -y -bd -o"$work/out" "$work/data.dmg")
versus "LZFSE DMG" "$t_dmg" "7zz x -tDmg" "$t_7zz" 1.0
rm -rf "$work/out"

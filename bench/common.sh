# Shared by the benchmark scripts (POSIX sh; sourced after they set `repo`): the release build they
# measure, wall-clock timing, and a corpus of mixed data.

# Configures build/bench-release and builds the given targets; sets `build`.
release_build() {
  build="$repo/build/bench-release"
  # GCC 12 at -O3 reports false -Wrestrict hits inside libstdc++ string code.
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
  ninja -C "$build" -j4 "$@" >/dev/null
}

now() { date +%s.%N; }

# command...: the seconds it takes, run in a fresh $work/out with its output dropped.
timed() {
  rm -rf "$work/out" && mkdir "$work/out"
  start=$(now)
  (cd "$work/out" && "$@" >/dev/null 2>&1)
  echo "$(now) - $start" | bc
}

# folder size_mb: half text with long repeats, half bytes of a small alphabet; both compress,
# neither trivially.
mixed_data() {
  mkdir -p "$1"
  half=$(($2 * 512))
  (i=0; while [ $i -lt $((half / 64)) ]; do seq 1 9000; i=$((i + 1)); done) | head -c $((half * 1024)) > "$1/text.txt"
  head -c $((half * 1024)) /dev/urandom | tr '\000-\377' 'abcdefghabcdefghabcdefghabcdefghabcdefghabcdefghabcdefghabcdefgh' > "$1/mixed.bin"
}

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

# source output: builds a bench program over the release codecs library (release_build codecs first).
codec_program() {
  g++ -std=c++23 -O2 -I"$repo/libs" "$1" "$build/libs/codecs/libcodecs.a" \
    $(pkg-config --libs libzstd liblzma libisal libdeflate libbrotlidec libbrotlienc liblz4 libcrypto libb2 zlib) -lbz2 \
    -o "$2"
}

# file: 48 MiB of text with a large vocabulary and x86 code, made once.
codec_corpus() {
  [ -f "$1" ] && return
  python3 - "$1" <<'PY'
import random, sys
rnd = random.Random(3)
words = [bytes(rnd.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 11))) for _ in range(20000)]
out = bytearray()
while len(out) < 40 << 20:
    out += rnd.choice(words) + (b'\n' if rnd.random() < 0.08 else b' ')
code = open('/usr/bin/7zz', 'rb').read()
while len(out) < 48 << 20:
    out += code
open(sys.argv[1], 'wb').write(bytes(out[:48 << 20]))
PY
}

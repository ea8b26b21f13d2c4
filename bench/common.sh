# Shared by the benchmark scripts (POSIX sh; sourced after they set `repo`): the release build they
# measure, wall-clock timing, result rows, and corpora of mixed data. RUNS (3) is the number of timed
# runs; BENCH_SCALE (100) is the percentage of the full data size a script makes, for a quick check
# that it works.

# Configures build/bench-release and builds the given targets; sets `build`.
release_build() {
  build="$repo/build/bench-release"
  # GCC 12 at -O3 reports false -Wrestrict hits inside libstdc++ string code.
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
  ninja -C "$build" -j4 "$@" >/dev/null
}

# After `release_build vitrine`: the link arguments of a program on the interface's libraries, the
# release tree's static libraries followed by every system library they call.
vitrine_link_args() {
  local libs="$build/libs"
  echo "$libs/vitrine/libvitrine.a" "$libs/vitrine/find/libvitrine_find.a" "$libs/vitrine/settings/libvitrine_settings.a" \
    "$libs/conveyor/libconveyor.a" "$libs/arkiv/libarkiv.a" "$libs/relic/librelic.a" \
    "$libs/containers/zip/libcontainers_zip.a" "$libs/containers/sevenz/libcontainers_sevenz.a" \
    "$libs/containers/rar/libcontainers_rar.a" "$libs/codecs/libcodecs.a" "$libs/osbridge/libosbridge.a" \
    $(pkg-config --libs pugixml ext2fs com_err re2 icu-uc libzstd liblzma libisal libdeflate libbrotlidec \
      libbrotlienc liblz4 libcrypto libb2 zlib imgui glfw3 fontconfig freetype2 spdlog fmt libpng libsecret-1 gio-2.0 \
      gtk+-3.0 libturbojpeg libwebp libtiff-4 libgif x11) \
    -lbz2 -llz -ltbb -lGL
}

# [folder]: sets `work` to the folder given (kept, so its data is reused by the next run), or to a
# new temporary folder removed when the script exits.
work_folder() {
  if [ -n "${1:-}" ]; then
    work=$1
    mkdir -p "$work"
  else
    work=$(mktemp -d "${TMPDIR:-/tmp}/zarnik-bench.XXXXXX")
    trap 'rm -rf "$work"' EXIT
  fi
}

now() { date +%s.%N; }

# command...: the seconds it takes, run in a fresh $work/out with its output dropped.
timed() {
  rm -rf "$work/out" && mkdir "$work/out"
  start=$(now)
  (cd "$work/out" && "$@" >/dev/null 2>&1)
  echo "$(now) - $start" | bc
}

# command...: the best wall time of RUNS runs, in the current folder with the output dropped.
best() {
  local b="" s e t
  for _ in $(seq "${RUNS:-3}"); do
    s=$(now); "$@" >/dev/null 2>&1; e=$(now)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

# Wall time of a command in seconds: the best of RUNS runs, page cache warm (one untimed run first).
# Before each run the prepare command (untimed) clears the command's output, and the dirty pages of
# the run before are written out, so that neither removing the last tree nor one tool's write-back
# lands in the next one's time.
#   timeit PREPARE COMMAND...
timeit() {
  local prepare=$1
  shift
  $prepare
  "$@" >/dev/null 2>&1 || true
  local best="" start end t
  for _ in $(seq "${RUNS:-3}"); do
    $prepare
    sync
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

# ours_seconds peer_seconds: their ratio to two places.
ratio() { printf "%.2f" "$(echo "$1 / $2" | bc -l)"; }

# A creation row: name ours_time ours_file peer_time peer_file.
row() {
  local os ps
  os=$(stat -c %s "$3"); ps=$(stat -c %s "$5")
  printf '%-10s ours %7.2fs %11d B   peer %7.2fs %11d B   time %.2fx  size %.3fx\n' \
    "$1" "$2" "$os" "$4" "$ps" "$(echo "$2 / $4" | bc -l)" "$(echo "$os / $ps" | bc -l)"
}

# An extraction row: name ours_seconds peer_name peer_seconds goal.
versus() {
  printf '%-28s ours %8.2fs   %-22s %8.2fs   ratio %5s (goal <= %s)\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$4")" "$5"
}

# n: n scaled by BENCH_SCALE percent, at least 1.
scaled() {
  local n=$(($1 * ${BENCH_SCALE:-100} / 100))
  echo $((n > 0 ? n : 1))
}

# folder size_mb: half text with long repeats, half bytes of a small alphabet; both compress,
# neither trivially.
mixed_data() {
  mkdir -p "$1"
  half=$(($2 * 512))
  (i=0; while [ $i -lt $((half / 64)) ]; do seq 1 9000; i=$((i + 1)); done) | head -c $((half * 1024)) > "$1/text.txt"
  head -c $((half * 1024)) /dev/urandom | tr '\000-\377' 'abcdefghabcdefghabcdefghabcdefghabcdefghabcdefghabcdefghabcdefgh' > "$1/mixed.bin"
}

# folder small large [mib [kind]]: the extraction corpus, `small` files of 100 B to 30 KB alternately
# text (.txt) and random bytes (.bin), 100 folders of them, and `large` files of `mib` (64) MiB,
# alternately one repeated MiB of text and random bytes, or with kind "log" all log-like text (lines
# of time, level, thread, request and words that never repeat as a whole, so a compressor works for
# its ratio as on real logs).
mixed_tree() {
  mkdir -p "$1/small" "$1/large"
  python3 - "$1" "$2" "$3" "${4:-64}" "${5:-mixed}" <<'PY'
import os, random, sys
root, small, large, mib, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
rnd = random.Random(7)
words = [bytes(rnd.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 9))) for _ in range(2000)]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += rnd.choice(words) + (b'\n' if rnd.random() < 0.1 else b' ')
    return bytes(out[:n])
for i in range(small):
    d = os.path.join(root, 'small', '%02d' % (i % 100))
    os.makedirs(d, exist_ok=True)
    n = rnd.randint(100, 30000)
    data = text(n) if i % 2 == 0 else os.urandom(n)
    open(os.path.join(d, 'f%05d.%s' % (i, 'txt' if i % 2 == 0 else 'bin')), 'wb').write(data)
levels = [b'INFO'] * 6 + [b'DEBUG'] * 3 + [b'WARN', b'ERROR']
paths = [b'/' + b'/'.join(rnd.choices(words[:400], k=rnd.randint(1, 4))) for _ in range(500)]
clock = 1700000000.0
def log_mib():
    global clock
    lines, n = [], 0
    while n < 1 << 20:
        clock += rnd.random() * 0.02
        line = b'%s.%03d %s [worker-%d] %s %s status=%d took=%dms id=%08x %s\n' % (
            b'%d' % int(clock), int(clock * 1000) % 1000, rnd.choice(levels), rnd.randint(1, 32),
            rnd.choice((b'GET', b'GET', b'POST', b'PUT')), rnd.choice(paths), rnd.choice((200, 200, 200, 304, 404, 500)),
            int(rnd.expovariate(0.05)), rnd.getrandbits(32), b' '.join(rnd.choices(words, k=rnd.randint(2, 9))))
        lines.append(line)
        n += len(line)
    return b''.join(lines)[:1 << 20]
chunk = text(1 << 20)
for i in range(large):
    with open(os.path.join(root, 'large', 'big%d' % i), 'wb') as f:
        for k in range(mib):
            f.write(log_mib() if kind == 'log' else chunk if i % 2 == 0 else os.urandom(1 << 20))
PY
}

# work small large: $work/corpus.zip (zip -r of the folder "corpus" made by mixed_tree), made once;
# the corpus folder is kept beside it.
corpus_zip() {
  [ -f "$1/corpus.zip" ] && return
  rm -rf "$1/corpus" && mixed_tree "$1/corpus" "$2" "$3"
  (cd "$1" && zip -q -r corpus.zip corpus)
}

# file size_mb: three quarters text of a large vocabulary, the rest x86 code (the ELF programs of
# /usr/bin in name order); made once.
text_and_code() {
  [ -f "$1" ] && return
  python3 - "$1" "$2" <<'PY'
import os, random, sys
path, size = sys.argv[1], int(sys.argv[2]) << 20
rnd = random.Random(3)
words = [bytes(rnd.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 11))) for _ in range(20000)]
with open(path, 'wb') as f:
    left = size * 3 // 4
    while left > 0:
        line = b' '.join(rnd.choices(words, k=200000)).replace(b'e ', b'e\n')[:min(left, 1 << 20)]
        f.write(line)
        left -= len(line)
    left = size - size * 3 // 4
    while left > 0:
        for name in sorted(os.listdir('/usr/bin')):
            p = os.path.join('/usr/bin', name)
            if left <= 0 or not os.path.isfile(p) or os.path.islink(p):
                continue
            code = open(p, 'rb').read(left)
            if code[:4] == b'\x7fELF':
                f.write(code)
                left -= len(code)
PY
}

# source output [flag...]: builds a bench program over the release codecs library (release_build
# codecs first), with the further compiler flags given.
codec_program() {
  local source=$1 output=$2
  shift 2
  g++ -std=c++23 -O2 -I"$repo/libs" "$@" "$source" "$build/libs/codecs/libcodecs.a" \
    $(pkg-config --libs libzstd liblzma libisal libdeflate libbrotlidec libbrotlienc liblz4 libcrypto libb2 zlib) -lbz2 \
    -o "$output"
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

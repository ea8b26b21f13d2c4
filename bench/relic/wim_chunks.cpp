// Decodes one corpus cut into WIM chunks with our decoders and with wimlib's, in one process, and
// prints the best time of each and their ratio.
//   wim_chunks CORPUS [RUNS]
#include <wimlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "relic/codec/wim_chunk.hpp"

namespace {

// Packs the corpus with wimlib once per method and chunk size, then times both decoders over the
// same packed chunks. A row of the method table gives the number our decoder takes, the matching
// wimlib type, and the chunk size as a power of two. Packing is done before the timing starts, and
// both sides write into one shared output buffer. A failed decode marks the printed line and does
// not stop the remaining methods.
struct Method {
    const char* name;
    uint32_t number;
    wimlib_compression_type type;
    uint32_t chunk_bits;
};

// A packed length equal to size means the chunk is stored raw; a compressed one is shorter by at
// least a byte.
struct Chunk {
    std::vector<uint8_t> packed;
    size_t size;
};

// Calls f once per run and keeps the shortest time. Whatever f changes outside itself, such as a
// success flag, carries over from run to run.
template <class F>
double best_seconds(int runs, F&& f) {
    double best = 1e100;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wim_chunks CORPUS [RUNS]\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::vector<uint8_t> corpus((std::istreambuf_iterator<char>(f)), {});
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const Method methods[] = {
        {"XPRESS", 1, WIMLIB_COMPRESSION_TYPE_XPRESS, 15},
        {"LZX", 2, WIMLIB_COMPRESSION_TYPE_LZX, 15},
        {"LZX-2M", 2, WIMLIB_COMPRESSION_TYPE_LZX, 21},
        {"LZMS", 3, WIMLIB_COMPRESSION_TYPE_LZMS, 20},
    };
    std::printf("%-8s %10s %10s %7s\n", "method", "ours s", "wimlib s", "ratio");
    for (const auto& m : methods) {
        // 15 bits give chunks of 32,768 bytes, 21 bits give 2 MiB.
        const size_t chunk_size = size_t(1) << m.chunk_bits;
        wimlib_compressor* c = nullptr;
        wimlib_decompressor* d = nullptr;
        if (wimlib_create_compressor(m.type, chunk_size, 50, &c) || wimlib_create_decompressor(m.type, chunk_size, &d)) {
            return 1;
        }
        std::vector<Chunk> chunks;
        for (size_t at = 0; at < corpus.size(); at += chunk_size) {
            size_t n = std::min(chunk_size, corpus.size() - at);
            Chunk ch{std::vector<uint8_t>(n), n};
            // With room for only n - 1 bytes, wimlib returns 0 when it cannot make the chunk
            // smaller, and the raw bytes are kept instead. Allowing n bytes would make a
            // compressed chunk of full length look like a stored one.
            size_t packed = wimlib_compress(corpus.data() + at, n, ch.packed.data(), n - 1, c);
            if (packed == 0) ch.packed.assign(corpus.begin() + ptrdiff_t(at), corpus.begin() + ptrdiff_t(at + n));
            else ch.packed.resize(packed);
            chunks.push_back(std::move(ch));
        }
        std::vector<uint8_t> out(chunk_size);
        bool ok = true;
        double ours = best_seconds(runs, [&] {
            for (const auto& ch : chunks) {
                auto r = relic::codec::decompress_wim_chunk(m.number, m.chunk_bits, ch.packed,
                                                            std::span(out).first(ch.size));
                // The flag is combined after the call, so our decoder still runs on every chunk
                // after a failure.
                ok = ok && r.has_value();
            }
        });
        double theirs = best_seconds(runs, [&] {
            for (const auto& ch : chunks) {
                // wimlib_decompress takes compressed data only, so stored chunks are copied here.
                // Our decoder is handed them like the others.
                if (ch.packed.size() == ch.size) std::copy(ch.packed.begin(), ch.packed.end(), out.begin());
                else ok = ok && wimlib_decompress(ch.packed.data(), ch.packed.size(), out.data(), ch.size, d) == 0;
            }
        });
        // A ratio below 1 means our decoder was faster: 1.5 s against 2.0 s prints 0.75.
        std::printf("%-8s %10.3f %10.3f %7.2f%s\n", m.name, ours, theirs, ours / theirs, ok ? "" : "  (decode failed)");
        wimlib_free_compressor(c);
        wimlib_free_decompressor(d);
    }
}

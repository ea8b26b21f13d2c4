// Our LZFSE encoder and decoder on a corpus cut into 1 MiB pieces, and the same streams as the LZFSE
// chunks of a UDIF image for 7zz to decode.
//   lzfse_bench CORPUS IMAGE_OUT [RUNS]
// Prints the packed size, our best encode and decode times (all chunks) and MB/s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "../../tests/relic_disk/udif_writer.hpp"
#include "codecs/lzfse.hpp"

// Encodes the corpus piece by piece, decodes the resulting streams again, and wraps those same
// streams in a disk image, so that another decoder can be timed on identical input. The encode
// loop must come first, because its last run leaves the streams that the decode loop and the image
// use. Encoding and decoding are each timed over all pieces, and the fastest run counts. Building
// and writing the image is not timed.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lzfse_bench CORPUS IMAGE_OUT [RUNS]\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::vector<uint8_t> corpus((std::istreambuf_iterator<char>(f)), {});
    // Drops the tail that does not fill a 512-byte sector, as the image counts in whole sectors:
    // 1,300 bytes become 1,024.
    corpus.resize(corpus.size() / 512 * 512);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    constexpr size_t CHUNK = 1 << 20;
    auto seconds = [](auto t0) { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };

    std::vector<std::vector<uint8_t>> streams;
    double encode_best = 1e30;
    for (int r = 0; r < runs; ++r) {
        // Emptied before the clock starts, so that freeing the previous run's streams is not
        // timed.
        streams.clear();
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t at = 0; at < corpus.size(); at += CHUNK)
            streams.push_back(codecs::lzfse::encode(std::span(corpus).subspan(at, std::min(CHUNK, corpus.size() - at))));
        encode_best = std::min(encode_best, seconds(t0));
    }
    double decode_best = 1e30;
    std::vector<uint8_t> out(CHUNK);
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < streams.size(); ++i) {
            // The last piece may be shorter: with a corpus of 2.5 MiB, piece 2 has 524,288 bytes.
            // The decoder gets exactly that much room and must fill it.
            const size_t n = std::min(CHUNK, corpus.size() - i * CHUNK);
            auto d = codecs::lzfse::decode(streams[i], std::span(out).first(n));
            if (!d || *d != n) {
                std::fprintf(stderr, "decode failed\n");
                return 1;
            }
        }
        decode_best = std::min(decode_best, seconds(t0));
    }
    udif::Table table;
    size_t packed = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        const uint64_t sectors = std::min(CHUNK, corpus.size() - i * CHUNK) / 512;
        // Chunk positions are in sectors of unpacked data, 2,048 to a chunk, so chunk 3 starts at
        // sector 6,144. The division by 512 is exact because the corpus was trimmed above.
        table.chunks.push_back({udif::LZFSE, i * (CHUNK / 512), sectors, streams[i]});
        packed += streams[i].size();
    }
    udif::Options options;
    options.sector_count = corpus.size() / 512;
    const auto image = udif::write({table}, options);
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    const double mb = double(corpus.size()) / 1e6;
    std::printf("%zu %zu %.4f %.1f %.4f %.1f\n", corpus.size(), packed, encode_best, mb / encode_best, decode_best,
                mb / decode_best);
    return 0;
}

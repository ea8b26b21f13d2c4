// Writes a DMG of one block table whose chunks of 1 MiB are all LZFSE streams from our encoder,
// through the tests' UDIF writer (nothing in Debian writes DMGs), for the packages bench.
//   lzfse_dmg IN OUT   (IN's size a multiple of 512 bytes)
#include <fstream>
#include <iterator>

#include "codecs/lzfse.hpp"
#include "udif_writer.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return 1;
    const std::vector<uint8_t> disk((std::istreambuf_iterator<char>(in)), {});
    if (disk.size() % 512) return 1;
    constexpr size_t CHUNK = 1 << 20;
    udif::Table table;
    for (size_t at = 0; at < disk.size(); at += CHUNK) {
        const size_t n = std::min(CHUNK, disk.size() - at);
        const std::span<const uint8_t> piece(disk.data() + at, n);
        table.chunks.push_back({udif::LZFSE, at / 512, n / 512, codecs::lzfse::encode(piece)});
    }
    udif::Options options;
    options.sector_count = disk.size() / 512;
    const auto img = udif::write({table}, options);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
    return out ? 0 : 1;
}

// Writes a cabinet of one LZX folder holding one file, encoded by the tests' LZX encoder (nothing in
// Debian writes LZX cabinets), for the cabinet bench.
//   lzx_cabinet WINDOW_BITS IN OUT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "lzx_encoder.hpp"
#include "one_file_cabinet.hpp"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const unsigned window_bits = unsigned(std::atoi(argv[1]));
    if (window_bits < 15 || window_bits > 21) return 2;
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) return 1;
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    // One folder holds at most 65,535 blocks of 32 KiB.
    if (data.size() > 65535 * testkit::lzx::FRAME) return 1;
    relic_codec_test::Encoded e;
    e.blocks = testkit::lzx::Encoder(window_bits).encode(data);
    for (size_t at = 0; at < data.size(); at += testkit::lzx::FRAME)
        e.sizes.push_back(uint32_t(std::min(data.size() - at, testkit::lzx::FRAME)));
    const auto cab = relic_codec_test::one_file_cabinet(e, uint16_t(3 | window_bits << 8), uint32_t(data.size()));
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(cab.data()), std::streamsize(cab.size()));
    return out ? 0 : 1;
}

// Decodes one packed stream several times and prints the best MB/s of unpacked output.
//   codec_bench METHOD PACKED_FILE PROPS_HEX UNPACKED_SIZE [RUNS]
// METHOD: deflate64, ppmd_h, ppmd_i, deflate, lzma2, bzip2.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "codecs/decoder.hpp"

// Turns the method name and hex properties into decoder settings, loads the whole packed file into
// memory, then decodes it from start to end in each run. Every run builds a new decoder, because
// one pass uses a decoder up. The fastest run gives the printed figures. Bad usage exits with 2, a
// decoding error or a wrong output size with 1.
int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: codec_bench METHOD PACKED PROPS_HEX SIZE [RUNS]\n");
        return 2;
    }
    const std::string name = argv[1];
    codecs::Method m;
    if (name == "deflate64") m = codecs::Method::Deflate64;
    else if (name == "ppmd_h") m = codecs::Method::PpmdH;
    else if (name == "ppmd_i") m = codecs::Method::PpmdI;
    else if (name == "deflate") m = codecs::Method::Deflate;
    else if (name == "lzma2") m = codecs::Method::Lzma2;
    else if (name == "bzip2") m = codecs::Method::BZip2;
    else return 2;
    std::ifstream f(argv[2], std::ios::binary);
    const std::vector<uint8_t> packed((std::istreambuf_iterator<char>(f)), {});
    codecs::DecoderOptions o;
    const std::string hex = argv[3] == std::string("-") ? "" : argv[3];
    // Two hex digits make one byte, so "1804" gives 0x18 and 0x04. An odd digit at the end is
    // dropped, since i + 1 must still lie inside the string, and "-" leaves the properties empty.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) o.properties.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    o.unpacked_size = std::strtoull(argv[4], nullptr, 10);
    const int runs = argc > 5 ? std::atoi(argv[5]) : 3;
    double best = 1e30;
    std::vector<uint8_t> buf(1 << 20);
    for (int r = 0; r < runs; ++r) {
        // The clock starts before the decoder is made, so its setup counts in the time.
        const auto t0 = std::chrono::steady_clock::now();
        auto d = codecs::make_decoder(m, std::make_unique<codecs::io::MemoryReader>(packed), o);
        if (!d) {
            std::fprintf(stderr, "%s\n", d.error().display().c_str());
            return 1;
        }
        uint64_t total = 0;
        for (;;) {
            auto n = (*d)->read(buf);
            if (!n) {
                std::fprintf(stderr, "%s\n", n.error().display().c_str());
                return 1;
            }
            if (*n == 0) break;
            total += *n;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A stream can end without an error and still be short or long, so the byte count is
        // checked before the run may count.
        if (total != *o.unpacked_size) return 1;
        best = std::min(best, s);
    }
    // MB here means 1,000,000 bytes: 200,000,000 bytes in 0.5 s print as 400.0.
    std::printf("%.3f %.1f\n", best, double(*o.unpacked_size) / best / 1e6);
    return 0;
}

// decode_fitted over one file, timed: the best wall time of `runs` decodes, in seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "vitrine/thumbs/picture.hpp"

// Reads the picture file into memory once, then decodes it repeatedly to fit the given side, so
// disk reading stays out of the times. The first failed decode prints its error and ends the
// program with 1. On success the shortest time is the only output.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: thumbs_bench FILE SIDE [RUNS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint32_t side = uint32_t(std::atoi(argv[2]));
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto picture = vitrine::thumbs::decode_fitted(bytes, side);
        // Taken while the picture still exists, so freeing it is not timed.
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!picture) {
            std::fprintf(stderr, "%s\n", picture.error().c_str());
            return 1;
        }
        best = std::min(best, seconds);
    }
    std::printf("%.4f\n", best);
}

// Decoding one 32 MiB UTF-16LE page for the quick view; prints the best wall time of RUNS runs in
// seconds.
//   quickview_bench FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "vitrine/quickview/text.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* runs_text = std::getenv("RUNS");
    int runs = runs_text ? std::atoi(runs_text) : 3;
    double best = 1e9;
    size_t size = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto decoded = vitrine::quickview::decode_text(page, {}, vitrine::TextEncoding::Utf16Le, false);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        size = decoded.text.size();
    }
    std::printf("%.4f %zu\n", best, size);
    return 0;
}

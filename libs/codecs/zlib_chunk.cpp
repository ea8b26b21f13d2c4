#include "codecs/zlib_chunk.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>

namespace codecs {
namespace {

// Compressors are costly to set up and these callers compress thousands of small pieces on the
// pool's threads, so each thread keeps its own per level for the thread's life.
libdeflate_compressor* thread_compressor(int level) {
    struct Compressors {
        std::array<libdeflate_compressor*, 13> by_level{};
        ~Compressors() {
            for (auto* c : by_level)
                if (c) libdeflate_free_compressor(c);
        }
    };
    thread_local Compressors compressors;
    auto& slot = compressors.by_level[size_t(level)];
    if (!slot) slot = libdeflate_alloc_compressor(level);
    return slot;
}

}  // namespace

size_t zlib_compress(std::span<const uint8_t> input, int level, std::span<uint8_t> out) {
    libdeflate_compressor* c = thread_compressor(std::clamp(level, 1, 9));
    if (!c) return 0;
    return libdeflate_zlib_compress(c, input.data(), input.size(), out.data(), out.size());
}

size_t deflate_compress(std::span<const uint8_t> input, int level, std::span<uint8_t> out) {
    libdeflate_compressor* c = thread_compressor(std::clamp(level, 1, 12));
    if (!c) return 0;
    return libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size());
}

size_t deflate_compress_bound(size_t size) { return libdeflate_deflate_compress_bound(nullptr, size); }

}  // namespace codecs

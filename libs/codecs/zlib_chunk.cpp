#include "codecs/zlib_chunk.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>

namespace codecs {
namespace {

// Compressors are costly to set up and a DMG has one chunk per 64 KiB, so each thread keeps its own.
libdeflate_compressor* thread_compressor(int level) {
    struct Compressors {
        std::array<libdeflate_compressor*, 10> by_level{};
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

}  // namespace codecs

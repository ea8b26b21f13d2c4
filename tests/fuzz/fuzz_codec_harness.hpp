// Shared by the codec fuzz targets: runs a decoder over hostile bytes under a small memory limit
// and a cap on how much output is read, so that a run is fast and any crash, hang or runaway output
// shows up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "codecs/decoder.hpp"

namespace fuzz_codec {

constexpr uint64_t MEMORY_LIMIT = 64u << 20;
constexpr size_t OUTPUT_CAP = 8u << 20;

inline void drain(codecs::io::Reader& r) {
    std::vector<uint8_t> buf(1 << 16);
    size_t total = 0;
    while (total < OUTPUT_CAP) {
        auto n = r.read(buf);
        if (!n || *n == 0) return;
        total += *n;
    }
}

// Layout of the fuzz input: [flags][properties...][stream]; flags bit 0 gives an unpacked size
// (the next 3 bytes), so both bounded and unbounded decoding run.
inline void run(codecs::Method method, const uint8_t* data, size_t size, size_t props_len) {
    if (size < 1 + props_len) return;
    const uint8_t flags = data[0];
    codecs::DecoderOptions o;
    o.memory_limit = MEMORY_LIMIT;
    o.properties.assign(data + 1, data + 1 + props_len);
    size_t at = 1 + props_len;
    if ((flags & 1) && size >= at + 3) {
        o.unpacked_size = uint64_t(data[at]) | uint64_t(data[at + 1]) << 8 | uint64_t(data[at + 2]) << 16;
        at += 3;
    }
    auto input = std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>(data + at, data + size));
    auto d = codecs::make_decoder(method, std::move(input), o);
    if (d) drain(**d);
}

}  // namespace fuzz_codec

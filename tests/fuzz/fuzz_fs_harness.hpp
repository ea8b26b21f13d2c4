// Shared by the worker file systems' fuzz targets: runs an opener on the fuzzer's own thread (the
// worker thread's start-up would dominate each run) and serves every entry into a sink that keeps
// at most a bounded amount, so that a crash, a hang or output without end shows up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_relic_harness.hpp"
#include "relic/disk/fs_worker.hpp"

namespace fuzz_fs {

template <class Opener>
void open_and_serve(Opener open, const uint8_t* data, size_t size) {
    auto source = relic::SharedSource::create(
        std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>(data, data + size)));
    if (!source) return;
    auto fs = open(std::move(*source));
    if (!fs) {
        (void)fs.error().display();
        return;
    }
    for (const auto& e : fs->entries) fuzz_relic::check_name(e.name);
    uint64_t total = 0;
    const relic::util::ChunkSink sink = [&](std::span<const uint8_t> chunk) {
        total += chunk.size();
        return total <= fuzz_relic::OUTPUT_CAP;
    };
    for (size_t i = 0; i < fs->entries.size() && total <= fuzz_relic::OUTPUT_CAP; ++i) {
        auto served = fs->server->serve(i, sink);
        if (!served) (void)served.error().display();
    }
}

}  // namespace fuzz_fs

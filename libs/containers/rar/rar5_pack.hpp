// The RAR 5 (and RAR 7 large-dictionary) compressor: LZ matching over a sliding window, with hash
// buckets for the fast methods and hash chains for the best, coded with the format's four Huffman
// tables in blocks that each carry their tables. One Packer serves a whole solid stream: each
// pack() call is one record, and a later call continues the window and the distance history of the
// one before, as the decoder does for records marked solid.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "codecs/io.hpp"
#include "containers/rar/error.hpp"

namespace containers::rar {

struct PackConfig {
    uint8_t method = 3;        // 1 (fastest) .. 5 (best); decides the matching effort only
    uint64_t window = 0x20000;  // a power of two; no distance reaches further back
    bool extended = false;      // RAR 7 distance table (compression version 1)
};

// The bytes a Packer for this configuration allocates, for planning within a memory budget.
uint64_t packer_memory(const PackConfig& config);

class Packer {
public:
    explicit Packer(const PackConfig& config);
    ~Packer();
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    // Compresses everything `in` gives into whole blocks on `out`, the last one marked as the
    // record's end; `seen` is given every input chunk in order (for the checksums). Gives the count
    // of input bytes. After a failure the Packer must not be used again.
    Result<uint64_t> pack(codecs::io::Reader& in, codecs::io::Writer& out,
                          const std::function<void(std::span<const uint8_t>)>& seen);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace containers::rar

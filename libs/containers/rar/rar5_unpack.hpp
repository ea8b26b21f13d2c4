// The RAR 5 (and RAR 7 large-dictionary) decompressor: Huffman-coded LZ over a sliding window with
// the DELTA, E8, E8E9 and ARM filters. One Unpacker serves a whole solid stream: records marked solid
// continue with the window, tables and distance history of the one before.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codecs/io.hpp"
#include "containers/rar/error.hpp"

namespace containers::rar {

// The packed bytes of one record, already decrypted and joined across volumes.
class PackedInput {
public:
    virtual ~PackedInput() = default;
    // At most out.size() bytes; 0 at the end of the record's data.
    virtual Result<size_t> read(std::span<uint8_t> out) = 0;
};

struct UnpackParams {
    uint64_t dictionary = 0;  // declared by the record
    bool solid = false;       // continues the previous record's stream
    bool extended = false;    // RAR 7 distance coding (compression version 1)
    std::optional<uint64_t> unpacked_size;  // none when the record says unknown
    // The most bytes the stream can hold back-references into (the record, or the whole solid run);
    // bounds the window below the declared dictionary.
    uint64_t window_cap = 0;
    uint64_t memory_limit = 0;
};

// Dictionary size from a compression-information word; none when the field is out of range.
std::optional<uint64_t> dictionary_size(uint64_t compression_info);

class Unpacker {
public:
    Unpacker();
    ~Unpacker();
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    // Decodes one record's packed data into out. After a failure the solid state is lost: the next
    // record must not be solid.
    Result<void> unpack(const UnpackParams& params, PackedInput& in, codecs::io::Writer& out);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace containers::rar

// Base64: the incremental decoder (shared with the disk-image reader's property lists) and the
// one-entry archive over a bare Base64 text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "codecs/io.hpp"
#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::base64 {

// Classes of the decode table besides the 6-bit symbol values 0-63.
inline constexpr uint8_t CLASS_PAD = 64;
inline constexpr uint8_t CLASS_SKIP = 65;
inline constexpr uint8_t CLASS_INVALID = 77;

enum class DecodeState : uint8_t { Running = 0xFF, Padded = 0, Ended = 1, Truncated = 2, Invalid = 3 };

using DecodeTable = std::array<uint8_t, 256>;
void decode_table(DecodeTable& table);

class Decoder {
public:
    Decoder();
    // Decodes the chunk while the state is Running, appending completed bytes to out; a partial
    // group and a pending "=" carry over to the next call.
    void feed(std::span<const uint8_t> chunk, std::vector<uint8_t>& out);
    // The end of input: flushes a held partial group and settles the state (Ended on a group
    // boundary, Truncated otherwise) when it is still Running.
    void finish(std::vector<uint8_t>& out);
    DecodeState state() const { return state_; }

private:
    void stop(DecodeState state);
    // Writes the bytes a held partial group completes; past the last written.
    uint8_t* flush_partial(uint8_t* out) const;

    DecodeTable table_{};
    // A leading 1 bit above the held symbols tells how many of the group are held.
    uint32_t acc_ = 1;
    DecodeState state_ = DecodeState::Running;
    bool pad_pending_ = false;
};

struct Decoded {
    uint64_t total = 0;
    DecodeState state = DecodeState::Running;
};

// Decodes the whole source in 256 KiB chunks into out; a read or write error comes back converted.
Result<Decoded> decode_source(const SharedSource& source, codecs::io::Writer& out);

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::base64

// The two LArc methods LHA archives may hold: -lzs- (2 KiB window, bit-coded) and -lz5- (4 KiB
// window, flag bytes). Both copy from absolute window positions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "codecs/io.hpp"
#include "relic/lzh/bit_reader.hpp"

namespace relic::lzh {

// The window and the copy in progress that both methods share.
class LzssWindow {
public:
    LzssWindow(size_t size, size_t start) : bytes(size, ' '), mask(size - 1), pos(start) {}
    // Moves pending match bytes into out from produced on; gives the new produced count.
    size_t drain(std::span<uint8_t> out, size_t produced);
    void literal(uint8_t b, std::span<uint8_t> out, size_t& produced) {
        bytes[pos] = b;
        pos = (pos + 1) & mask;
        out[produced++] = b;
    }
    void match(size_t from, size_t length) {
        match_from = from & mask;
        match_left = length;
    }

    std::vector<uint8_t> bytes;
    size_t mask;
    size_t pos;
    size_t match_from = 0, match_left = 0;
};

class LzsDecoder final : public codecs::io::Reader {
public:
    explicit LzsDecoder(codecs::io::Reader& input) : bits_(input), window_(2048, 2048 - 17) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    BitReader bits_;
    LzssWindow window_;
};

class Lz5Decoder final : public codecs::io::Reader {
public:
    explicit Lz5Decoder(codecs::io::Reader& input);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    std::optional<uint8_t> next_byte();

    codecs::io::Reader& input_;
    std::array<uint8_t, 8192> block_{};
    size_t at_ = 0, end_ = 0;
    std::optional<codecs::io::IoError> error_;
    bool ended_ = false;
    LzssWindow window_;
    unsigned flags_ = 0;  // the current flag byte, shifted; bit 8 marks how many remain
};

}  // namespace relic::lzh

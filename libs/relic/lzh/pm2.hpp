// -pm2-, the PMarc method: LZ77 over an 8 KiB window of spaces, whose literals are sent as their
// rank in a move-to-front list of byte values, and whose code and distance-width tables are sent
// again at fixed points of the output (1, 2 and 4 KiB in, then every 4 KiB).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "codecs/io.hpp"
#include "relic/lzh/bit_reader.hpp"
#include "relic/lzh/huffman.hpp"

namespace relic::lzh {

// The decoded stream as a reader without an end, failing as HuffmanLz does.
class Pm2Decoder final : public codecs::io::Reader {
public:
    explicit Pm2Decoder(codecs::io::Reader& input);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    static constexpr size_t WINDOW = 8192;

    void put(uint8_t b, std::span<uint8_t> out, size_t& produced);
    bool read_code_table();
    bool read_distance_table(unsigned widths);
    bool rebuild();
    bool fail(const char* reason);

    BitReader bits_;
    std::array<uint8_t, WINDOW> window_;
    size_t pos_ = 0;
    std::array<uint8_t, 256> recent_;  // byte values, the most recently output first
    Huffman codes_, distances_;
    bool distances_used_ = false;      // small code tables send no distance table
    unsigned stage_ = 0;               // tables read so far: 0 none, then one per schedule point
    size_t until_rebuild_ = 0;         // output bytes until the next tables are due
    bool rebuild_due_ = true;
    size_t match_left_ = 0;
    size_t match_from_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace relic::lzh

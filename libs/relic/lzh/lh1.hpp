// -lh1-: LZ77 over a 4 KiB window with an adaptive Huffman code for literals and lengths, and a
// fixed code for the upper six bits of each distance.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "codecs/io.hpp"
#include "relic/lzh/bit_reader.hpp"
#include "relic/lzh/huffman.hpp"

namespace relic::lzh {

// The adaptive code: 314 leaves (256 literals and lengths 3-60), each node's frequency kept in
// sibling order; a leaf's count rises after each use and the tree is rebuilt at 0x8000.
class AdaptiveTree {
public:
    static constexpr unsigned SYMBOLS = 314;
    static constexpr unsigned NODES = SYMBOLS * 2 - 1;
    static constexpr unsigned ROOT = NODES - 1;

    AdaptiveTree();
    // The first child of an inner node (the second is the next index); leaves are NODES + symbol.
    unsigned child(unsigned node) const { return son_[node]; }
    unsigned parent(unsigned node) const { return parent_[node]; }
    void update(unsigned symbol);

private:
    void rebuild();

    std::array<uint32_t, NODES + 1> freq_{};
    std::array<uint16_t, NODES + SYMBOLS> parent_{};
    std::array<uint16_t, NODES> son_{};
};

class Lh1Decoder final : public codecs::io::Reader {
public:
    explicit Lh1Decoder(codecs::io::Reader& input);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    BitReader bits_;
    AdaptiveTree tree_;
    Huffman positions_;
    std::vector<uint8_t> window_;
    size_t pos_ = 0, match_from_ = 0, match_left_ = 0;
};

// The fixed code lengths of the distances' upper six bits.
std::array<uint8_t, 64> lh1_position_lengths();

}  // namespace relic::lzh

/*
 * Decodes a stream whose literal and length codes come from a Huffman tree that changes after each
 * symbol, while distances use a fixed table. The tree never appears in the input: the decoder must
 * call update once per symbol, in order, or all later codes go wrong. A match left over when the
 * output is full continues in the next read.
 */
#include "relic/lzh/lh1.hpp"

#include <algorithm>

#include "relic/error.hpp"

namespace relic::lzh {

namespace {

constexpr uint32_t MAX_FREQ = 0x8000;
constexpr size_t WINDOW = 4096;

}  // namespace

// The counts add up to 64 codes that fill the code space completely, so every bit pattern decodes
// and the distance lookup needs no check for -1.
std::array<uint8_t, 64> lh1_position_lengths() {
    std::array<uint8_t, 64> lengths{};
    size_t i = 0;
    for (auto [count, length] : {std::pair{1, 3}, {3, 4}, {8, 5}, {12, 6}, {24, 7}, {16, 8}})
        for (int k = 0; k < count; ++k) lengths[i++] = uint8_t(length);
    return lengths;
}

AdaptiveTree::AdaptiveTree() {
    for (unsigned i = 0; i < SYMBOLS; ++i) {
        freq_[i] = 1;
        // Values from NODES up mark leaves, as symbol + NODES; smaller ones name the first of two
        // adjacent children. Nodes stay sorted by rising count, with the root last.
        son_[i] = uint16_t(i + NODES);
        parent_[i + NODES] = uint16_t(i);
    }
    for (unsigned i = 0, j = SYMBOLS; j <= ROOT; i += 2, ++j) {
        freq_[j] = freq_[i] + freq_[i + 1];
        son_[j] = uint16_t(i);
        parent_[i] = parent_[i + 1] = uint16_t(j);
    }
    freq_[NODES] = 0xFFFF;  // a sentinel above every count
    parent_[ROOT] = 0;
}

void AdaptiveTree::rebuild() {
    // Leaves first, counts halved, then the inner nodes again in frequency order.
    unsigned j = 0;
    for (unsigned i = 0; i < NODES; ++i) {
        if (son_[i] >= NODES) {
            // Rounding up keeps a count of 1 at 1, so no leaf drops to zero.
            freq_[j] = (freq_[i] + 1) / 2;
            son_[j] = son_[i];
            ++j;
        }
    }
    for (unsigned i = 0, n = SYMBOLS; n < NODES; i += 2, ++n) {
        const uint32_t f = freq_[i] + freq_[i + 1];
        // The new parent is slid down to its place by count, and the nodes above move up one.
        unsigned k = n;
        while (f < freq_[k - 1]) --k;
        std::copy_backward(freq_.begin() + k, freq_.begin() + n, freq_.begin() + n + 1);
        std::copy_backward(son_.begin() + k, son_.begin() + n, son_.begin() + n + 1);
        freq_[k] = f;
        son_[k] = uint16_t(i);
    }
    for (unsigned i = 0; i < NODES; ++i) {
        const unsigned k = son_[i];
        if (k >= NODES) parent_[k] = uint16_t(i);
        else parent_[k] = parent_[k + 1] = uint16_t(i);
    }
}

void AdaptiveTree::update(unsigned symbol) {
    // Halving before the root can pass MAX_FREQ keeps all counts below the sentinel, which stops
    // the search further down.
    if (freq_[ROOT] == MAX_FREQ) rebuild();
    unsigned c = parent_[symbol + NODES];
    do {
        const uint32_t k = ++freq_[c];
        // Keep the counts in order: the node moves past every sibling it now outweighs.
        if (k > freq_[c + 1]) {
            unsigned l = c + 1;
            while (k > freq_[l + 1]) ++l;
            // With counts 3, 3, 3, 5 and the first raised to 4, it trades places with the third,
            // giving 3, 3, 4, 5. The subtrees move along, so the parent links of both are
            // rewritten.
            freq_[c] = freq_[l];
            freq_[l] = k;
            const unsigned i = son_[c];
            parent_[i] = uint16_t(l);
            if (i < NODES) parent_[i + 1] = uint16_t(l);
            const unsigned j = son_[l];
            son_[l] = uint16_t(i);
            parent_[j] = uint16_t(c);
            if (j < NODES) parent_[j + 1] = uint16_t(c);
            son_[c] = uint16_t(j);
            c = l;
        }
        // The climb goes on from the node's new place; the root's parent is 0, which ends it.
        c = parent_[c];
    } while (c != 0);
}

Lh1Decoder::Lh1Decoder(codecs::io::Reader& input) : bits_(input), window_(WINDOW, ' ') {
    positions_.build(lh1_position_lengths());
}

codecs::io::IoResult<size_t> Lh1Decoder::read(std::span<uint8_t> out) {
    size_t produced = 0;
    while (produced < out.size()) {
        while (match_left_ > 0 && produced < out.size()) {
            const uint8_t b = window_[match_from_];
            match_from_ = (match_from_ + 1) % WINDOW;
            window_[pos_] = b;
            pos_ = (pos_ + 1) % WINDOW;
            out[produced++] = b;
            --match_left_;
        }
        if (produced == out.size() || bits_.failed()) break;
        unsigned node = tree_.child(AdaptiveTree::ROOT);
        while (node < AdaptiveTree::NODES) node = tree_.child(node + bits_.bits(1));
        const unsigned symbol = node - AdaptiveTree::NODES;
        tree_.update(symbol);
        if (symbol < 256) {
            window_[pos_] = uint8_t(symbol);
            pos_ = (pos_ + 1) % WINDOW;
            out[produced++] = uint8_t(symbol);
            continue;
        }
        const int upper = positions_.decode(bits_);
        // The table supplies the upper 6 bits and the stream the lower 6: 2 and 5 make 133. The
        // largest result, 4095, still lies inside the window, so the subtraction below cannot
        // wrap.
        const size_t distance = size_t(upper) << 6 | bits_.bits(6);
        match_from_ = (pos_ + WINDOW - distance - 1) % WINDOW;
        match_left_ = symbol - 253;
    }
    if (produced > 0) return produced;
    if (auto& e = bits_.error()) return std::unexpected(*e);
    if (bits_.ran_dry()) return std::unexpected(Error::corrupt("while decompressing: unexpected end of input").into_io());
    return produced;
}

}  // namespace relic::lzh

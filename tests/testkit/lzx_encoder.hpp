// A test-side LZX encoder for cabinet and CHM streams: one verbatim block per 32 KiB frame, code
// lengths sent as differences through a pre-tree, literals, greedy hash-chain matches within the
// frame and the window, and the most recent offset reused through its repeat slot. Each frame
// ends on a 16-bit boundary, as a cabinet data block or a CHM reset-table frame needs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "huffman_lengths.hpp"

namespace testkit::lzx {

inline constexpr size_t FRAME = 32768;

class WordWriter {
public:
    void put(uint32_t value, unsigned bits) {
        for (unsigned b = bits; b-- > 0;) {
            word_ = uint16_t(word_ << 1 | ((value >> b) & 1));
            if (++used_ == 16) {
                bytes_.push_back(uint8_t(word_));
                bytes_.push_back(uint8_t(word_ >> 8));
                word_ = 0;
                used_ = 0;
            }
        }
    }
    // Pads to a word boundary and hands the bytes over.
    std::vector<uint8_t> take() {
        if (used_) put(0, 16 - used_);
        std::vector<uint8_t> out;
        out.swap(bytes_);
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
    uint16_t word_ = 0;
    unsigned used_ = 0;
};

// Canonical codes (shorter first, then by symbol), as the decoders assign them.
inline std::vector<std::pair<uint32_t, unsigned>> canonical(const std::vector<uint8_t>& lengths) {
    std::vector<std::pair<uint32_t, unsigned>> codes(lengths.size(), {0, 0});
    uint32_t code = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len) codes[s] = {code++, len};
        code <<= 1;
    }
    return codes;
}

class Encoder {
public:
    explicit Encoder(unsigned window_bits) : window_bits_(window_bits) {
        static constexpr unsigned SLOT_COUNT[] = {30, 32, 34, 36, 38, 42, 50};
        slots_ = SLOT_COUNT[window_bits - 15];
        uint32_t base = 0;
        for (unsigned s = 0; s < 50; ++s) {
            footer_[s] = s < 4 ? 0 : std::min(17u, (s - 2) / 2);
            base_[s] = base;
            base += 1u << footer_[s];
        }
        main_prev_.assign(256 + 8 * slots_, 0);
        length_prev_.assign(249, 0);
    }

    // The frames of a whole stream: a translation-off bit first, then a block per frame.
    std::vector<std::vector<uint8_t>> encode(const std::vector<uint8_t>& data) {
        std::vector<std::vector<uint8_t>> frames;
        out_.put(0, 1);  // no E8 translation
        for (size_t start = 0; start < data.size(); start += FRAME)
            frames.push_back(frame(data, start, std::min(data.size(), start + FRAME)));
        return frames;
    }

private:
    struct Token {
        uint32_t main;
        int length = -1;
        uint32_t footer = 0;
        unsigned footer_bits = 0;
    };

    std::vector<uint8_t> frame(const std::vector<uint8_t>& data, size_t start, size_t end) {
        std::vector<Token> tokens;
        const size_t max_distance = (size_t(1) << window_bits_) - 3;
        auto key = [&](size_t p) { return uint32_t(data[p]) | uint32_t(data[p + 1]) << 8 | uint32_t(data[p + 2]) << 16; };
        for (size_t p = start; p < end;) {
            size_t best_len = 0, best_dist = 0;
            if (p + 3 <= end) {
                uint32_t from = heads_[key(p)];
                for (size_t tries = 0; from != NONE && tries < 16; ++tries, from = older_[from & RING_MASK]) {
                    if (p - from > max_distance) break;
                    size_t len = 0;
                    while (p + len < end && len < 257 && data[from + len] == data[p + len]) ++len;
                    if (len > best_len) best_len = len, best_dist = p - from;
                }
            }
            if (best_len < 3) {
                tokens.push_back({data[p]});
                remember(data, p, end);
                ++p;
                continue;
            }
            Token t{0};
            unsigned slot;
            if (best_dist == repeated_[0]) {
                slot = 0;
            } else {
                const uint32_t formatted = uint32_t(best_dist) + 2;
                slot = 3;
                while (slot + 1 < slots_ && base_[slot + 1] <= formatted) ++slot;
                t.footer = formatted - base_[slot];
                t.footer_bits = footer_[slot];
                repeated_[2] = repeated_[1];
                repeated_[1] = repeated_[0];
                repeated_[0] = uint32_t(best_dist);
            }
            const unsigned header = unsigned(std::min<size_t>(best_len - 2, 7));
            t.main = 256 + slot * 8 + header;
            if (header == 7) t.length = int(best_len - 9);
            tokens.push_back(t);
            for (size_t k = 0; k < best_len; ++k) remember(data, p + k, end);
            p += best_len;
        }
        block(tokens, uint32_t(end - start));
        return out_.take();
    }

    // Chains of earlier positions by their first three bytes, newest first: the head of each and,
    // in a ring as large as the largest window, the next older position from each position on.
    // A position the ring has overwritten is always farther back than any window reaches.
    void remember(const std::vector<uint8_t>& data, size_t p, size_t end) {
        if (p + 3 > end) return;
        uint32_t& head = heads_[uint32_t(data[p]) | uint32_t(data[p + 1]) << 8 | uint32_t(data[p + 2]) << 16];
        older_[p & RING_MASK] = head;
        head = uint32_t(p);
    }

    // Lengths as differences from the previous block's, through a pre-tree of their own.
    void send_lengths(const std::vector<uint8_t>& lengths, std::vector<uint8_t>& prev, size_t from, size_t to) {
        std::vector<uint64_t> freq(20);
        for (size_t i = from; i < to; ++i) ++freq[(prev[i] + 17 - lengths[i]) % 17];
        const auto pre = code_lengths(freq, 15);
        const auto codes = canonical(pre);
        for (uint8_t len : pre) out_.put(len, 4);
        for (size_t i = from; i < to; ++i) {
            const unsigned x = (prev[i] + 17 - lengths[i]) % 17;
            out_.put(codes[x].first, codes[x].second);
            prev[i] = lengths[i];
        }
    }

    void block(const std::vector<Token>& tokens, uint32_t size) {
        std::vector<uint64_t> main_freq(256 + 8 * slots_), length_freq(249);
        for (const auto& t : tokens) {
            ++main_freq[t.main];
            if (t.length >= 0) ++length_freq[size_t(t.length)];
        }
        const auto main = code_lengths(main_freq, 16);
        const auto length = code_lengths(length_freq, 16);
        out_.put(1, 3);  // verbatim
        out_.put(size >> 8, 16);
        out_.put(size & 0xFF, 8);
        send_lengths(main, main_prev_, 0, 256);
        send_lengths(main, main_prev_, 256, main.size());
        send_lengths(length, length_prev_, 0, 249);
        const auto main_codes = canonical(main);
        const auto length_codes = canonical(length);
        for (const auto& t : tokens) {
            out_.put(main_codes[t.main].first, main_codes[t.main].second);
            if (t.length >= 0) out_.put(length_codes[size_t(t.length)].first, length_codes[size_t(t.length)].second);
            if (t.footer_bits) out_.put(t.footer, t.footer_bits);
        }
    }

    unsigned window_bits_;
    unsigned slots_;
    std::array<unsigned, 50> footer_{};
    std::array<uint32_t, 50> base_{};
    std::vector<uint8_t> main_prev_, length_prev_;
    std::array<uint32_t, 3> repeated_{1, 1, 1};
    static constexpr uint32_t NONE = UINT32_MAX;
    static constexpr size_t RING_MASK = (size_t(1) << 21) - 1;
    std::vector<uint32_t> heads_ = std::vector<uint32_t>(size_t(1) << 24, NONE);
    std::vector<uint32_t> older_ = std::vector<uint32_t>(RING_MASK + 1, NONE);
    WordWriter out_;
};

}  // namespace testkit::lzx

// A small encoder of PKWARE DCL "implode" streams for the tests: literals in either literal mode and
// greedy matches found by a plain backward search, so that the decoder meets every token kind.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bit_writer.hpp"
#include "relic/is3/dcl.hpp"

namespace dcl_test {

class DclWriter {
public:
    DclWriter(uint8_t literal_mode, uint8_t dictionary_bits) : mode_(literal_mode), dict_(dictionary_bits) {
        header_ = {literal_mode, dictionary_bits};
    }

    void literal(uint8_t byte) {
        bits_.put(0, 1);
        if (mode_) code(relic::is3::dcl_literal_code(), byte);
        else bits_.put(byte, 8);
    }

    // A match of length 2-518 whose distance is counted as in the stream (0 = the previous byte).
    void match(uint32_t length, uint32_t distance) {
        bits_.put(1, 1);
        length_code(length);
        const unsigned low = length == 2 ? 2 : dict_;
        code(relic::is3::dcl_distance_code(), uint16_t(distance >> low));
        bits_.put(distance & ((1u << low) - 1), low);
    }

    // Any length value; used to write the end code (519) and lengths a real encoder never sends.
    void length_code(uint32_t length) {
        static constexpr uint16_t base[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
        static constexpr uint8_t extra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        uint16_t s = 0;
        for (uint16_t i = 0; i < 16; ++i)
            if (length >= base[i] && length - base[i] < (1u << extra[i])) s = i;
        code(relic::is3::dcl_length_code(), s);
        bits_.put(length - base[s], extra[s]);
    }

    void end() {
        bits_.put(1, 1);
        length_code(519);
    }

    // Header and bits so far, padded to a byte.
    std::vector<uint8_t> finish() {
        auto body = bits_.finish();
        std::vector<uint8_t> out = header_;
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

    // The whole input as literals and greedy matches (at least 3 bytes, or 2 within 256 bytes), then
    // the end code.
    static std::vector<uint8_t> encode(const std::vector<uint8_t>& data, uint8_t literal_mode, uint8_t dictionary_bits,
                                       bool matches = true) {
        DclWriter w(literal_mode, dictionary_bits);
        const size_t window = size_t(1) << (6 + dictionary_bits);
        // Through a pointer: the suites compile unoptimised, where each vector access is a call.
        const uint8_t* bytes = data.data();
        const size_t size = data.size();
        size_t pos = 0;
        while (pos < size) {
            size_t best_len = 0, best_dist = 0;
            const size_t reach = matches ? std::min(window, pos) : 0;
            for (size_t dist = 0; dist < reach; ++dist) {
                const uint8_t* from = bytes + pos - dist - 1;
                size_t len = 0;
                while (len < 518 && pos + len < size && bytes[pos + len] == from[len]) ++len;
                if (len > best_len) {
                    best_len = len;
                    best_dist = dist;
                }
            }
            if (best_len == 2 && best_dist >= 256) best_len = 0;
            if (best_len >= 2) {
                w.match(uint32_t(best_len), uint32_t(best_dist));
                pos += best_len;
            } else {
                w.literal(bytes[pos++]);
            }
        }
        w.end();
        return w.finish();
    }

private:
    // The canonical code of symbol, sent highest bit first with every bit inverted.
    void code(const relic::is3::DclCode& c, uint16_t symbol) {
        uint32_t first = 0, index = 0;
        for (unsigned len = 1; len < c.counts.size(); ++len) {
            for (uint32_t k = 0; k < c.counts[len]; ++k) {
                if (c.symbols[index + k] == symbol) {
                    const uint32_t value = first + k;
                    for (unsigned b = len; b-- > 0;) bits_.put(((value >> b) & 1) ^ 1, 1);
                    return;
                }
            }
            index += c.counts[len];
            first = (first + c.counts[len]) << 1;
        }
    }

    uint8_t mode_;
    uint8_t dict_;
    std::vector<uint8_t> header_;
    testkit::LsbBitWriter bits_;
};

}  // namespace dcl_test

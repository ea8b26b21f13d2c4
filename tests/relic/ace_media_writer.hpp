// Test-side encoders for the sound and picture modes of blocked ACE data. Each keeps its own copy
// of the model the decoder runs (an encoder can only choose codes by predicting exactly what the
// decoder will predict) and writes into the same word stream as the LZ77 symbols of ace_writer.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "ace_writer.hpp"

namespace acewriter {

// A mode switch as the decoder reads it after the switch symbol: the mode byte and its
// parameters, most significant first.
struct ModeBits {
    uint32_t value = 0;
    unsigned bits = 8;
};

namespace sound {

inline constexpr int SWITCH = 288;

inline unsigned channels_of(uint8_t submode) { return submode == 0 ? 1 : submode == 1 ? 2 : 3; }

inline unsigned channel_at(uint8_t submode, size_t index) {
    static const unsigned map[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 0, 2}, {1, 0, 2, 0}};
    return map[submode][index % 4];
}

inline unsigned magnitude_bits(unsigned x) {
    unsigned v = x < 256 - x ? x : 256 - x, n = 0;
    for (; v; v >>= 1) ++n;
    return n;
}

// One channel's predictor, advanced sample by sample exactly as the decoder advances it.
struct Model {
    int a[4] = {}, b[4] = {};
    int kp = 0, kn = 0, kp_mark = 0, kn_mark = 0;
    unsigned err[9] = {};
    unsigned counter = 0;
    int last = 0;
    int average = 0;
    unsigned selector = 0;

    uint8_t prediction() const {
        uint32_t sum = 0;
        for (int k = 0; k < 4; ++k) sum += uint32_t(int64_t(a[k]) * b[k]);
        return uint8_t(sum >> 3);
    }
    // The byte the decoder adds the coded delta to.
    uint8_t base() const { return uint8_t(last + (kp <= kn ? prediction() : 0)); }

    void advance(uint8_t sample) {
        const int q = prediction();
        const int e = int(int8_t(uint8_t(last + q - sample))) * 8;
        err[0] += unsigned(std::abs(e - a[0]));
        err[1] += unsigned(std::abs(a[0] + e));
        err[2] += unsigned(std::abs(a[1] - e));
        err[3] += unsigned(std::abs(a[1] + e));
        err[4] += unsigned(std::abs(a[2] - e));
        err[5] += unsigned(std::abs(a[2] + e));
        err[6] += unsigned(std::abs(e - a[3]));
        err[7] += unsigned(std::abs(a[3] + e));
        err[8] += unsigned(std::abs(e));
        kp += int(magnitude_bits(uint8_t(last + q - sample)));
        kn += int(magnitude_bits(uint8_t(last - sample)));
        ++counter;
        const int previous = last;
        last = int8_t(sample);
        if (counter % 32 == 0) {
            int best = 0;
            unsigned least = 65535;
            if (err[8] < 65536) best = 8, least = err[8];
            for (int j = 7; j >= 0; --j)
                if (err[j] <= least) best = j, least = err[j];
            for (auto& x : err) x = 0;
            if (best < 8) {
                int& coefficient = b[best / 2];
                if (best % 2 == 0 && coefficient > -17) --coefficient;
                if (best % 2 == 1 && coefficient < 17) ++coefficient;
            }
        }
        if (counter % 256 == 0) {
            kp -= kp_mark, kn -= kn_mark;
            kp_mark = kp, kn_mark = kn;
        }
        const int old_a0 = a[0];
        a[3] = a[2];
        a[2] = a[1];
        a[0] = int8_t(uint8_t(sample - previous));
        a[1] = a[0] - old_a0;
    }
    void coded_value(int value) {
        average = value + ((average * 7) >> 3);
        selector = average > 40 ? 1 : 0;
    }
};

// The value whose delta carries base to sample: even values step up, odd ones step down.
inline int value_for(uint8_t base, uint8_t sample) {
    const unsigned d = uint8_t(sample - base);
    return d <= 127 ? int(2 * d) : int(511 - 2 * d);
}

struct Symbol {
    unsigned table;
    int symbol;
};

// Huffman blocks of symbols over the channels' tables, each block headed by all its tables.
inline void put_blocks(WordBitWriter& out, unsigned channels, const std::vector<Symbol>& symbols,
                       size_t block_symbols = 3000) {
    for (size_t start = 0; start < symbols.size(); start += block_symbols) {
        const size_t end = std::min(symbols.size(), start + block_symbols);
        std::vector<std::vector<uint64_t>> freq(3 * channels, std::vector<uint64_t>(290));
        for (size_t i = start; i < end; ++i) ++freq[symbols[i].table][size_t(symbols[i].symbol)];
        std::vector<Code> codes;
        for (auto& f : freq) {
            codes.push_back(codes_for(testkit::code_lengths(f, 10), 10));
            put_widths(out, codes.back().widths, 289);
        }
        out.put(uint32_t(end - start), 15);
        for (size_t i = start; i < end; ++i) {
            const Code& c = codes[symbols[i].table];
            out.put(c.bits[size_t(symbols[i].symbol)], c.widths[size_t(symbols[i].symbol)]);
        }
    }
}

// Codes data as one sound section of the given sub-mode (from fresh channel models), with zero
// runs wherever the model predicts a sample exactly, then the switch to next when given.
inline void put_section(WordBitWriter& out, uint8_t submode, const std::vector<uint8_t>& data,
                        std::optional<ModeBits> next = std::nullopt, size_t block_symbols = 3000) {
    const unsigned channels = channels_of(submode);
    std::vector<Model> models(channels);
    std::vector<int> run_left(channels, -1);  // samples of a run still to come; -1 outside a run
    std::vector<bool> after_run(channels, false);
    std::vector<Symbol> symbols;
    for (size_t i = 0; i < data.size(); ++i) {
        const unsigned c = channel_at(submode, i);
        Model& m = models[c];
        if (run_left[c] > 0) {
            if (--run_left[c] == 0) run_left[c] = -1, after_run[c] = true;
            m.advance(data[i]);  // the model predicted it: it is the base
            continue;
        }
        const int value = value_for(m.base(), data[i]);
        if (after_run[c]) {
            symbols.push_back({3 * c + 2, value});
            after_run[c] = false;
            m.advance(data[i]);
            continue;
        }
        if (value == 0) {
            // How many of this channel's next samples the model, fed zeros, hits exactly.
            Model probe = m;
            probe.advance(data[i]);
            int run = 1;
            for (size_t j = i + 1; j < data.size() && run < 32; ++j) {
                if (channel_at(submode, j) != c) continue;
                if (probe.base() != data[j]) break;
                probe.advance(data[j]);
                ++run;
            }
            symbols.push_back({3 * c + m.selector, run - 1});
            if (run == 1)
                after_run[c] = true;
            else
                run_left[c] = run - 1;
            m.advance(data[i]);
            continue;
        }
        symbols.push_back({3 * c + m.selector, value + 32});
        m.coded_value(value);
        m.advance(data[i]);
    }
    if (next) {
        const unsigned c = channel_at(submode, data.size());
        symbols.push_back({3 * c + (after_run[c] ? 2 : models[c].selector), SWITCH});
    }
    put_blocks(out, channels, symbols, block_symbols);
    if (next) out.put(next->value, next->bits);
}

}  // namespace sound

namespace picture {

inline int quantised(int d) {
    const int m = std::abs(d);
    const int q = m >= 21 ? 4 : m >= 7 ? 3 : m >= 3 ? 2 : m >= 1 ? 1 : 0;
    return d < 0 ? -q : q;
}

inline unsigned zigzag(int s) { return s >= 0 ? unsigned(2 * s) : unsigned(-2 * s - 1); }

inline unsigned zigzag_bits(uint8_t x) {
    unsigned n = 0;
    for (unsigned v = zigzag(int8_t(x)); v; v >>= 1) ++n;
    return n;
}

struct Context {
    unsigned cost[4] = {};
    int chosen = 0;
    unsigned count = 0;
    unsigned sum = 4;
};

// Codes rows of interleaved planes; one encoder is one picture (one header) of a blocked member.
class Encoder {
public:
    // producers[p] is how plane p >= 1 is coded: 0 directly, 1 as a difference from plane p - 1,
    // 2 as a difference from 11/16 of it.
    Encoder(uint32_t width, uint32_t planes, std::vector<uint8_t> producers)
        : width_(width), planes_(planes), producers_(std::move(producers)), above_(width + planes) {
        producers_.resize(planes);
        producers_[0] = 0;
    }

    void put_header(WordBitWriter& out) const {
        out.put(width_ % 4096, 12);
        for (uint32_t k = 0; k < width_ / 4096; ++k) out.put(1, 1);
        out.put(0, 1);
        out.put(planes_ % 4, 2);
        for (uint32_t k = 0; k < planes_ / 4; ++k) out.put(1, 1);
        out.put(0, 1);
    }

    // pixels holds whole rows of width bytes.
    void put_rows(WordBitWriter& out, const std::vector<uint8_t>& pixels) {
        for (size_t at = 0; at + width_ <= pixels.size(); at += width_) {
            out.put(1, 1);
            std::vector<uint8_t> row(pixels.begin() + ptrdiff_t(at), pixels.begin() + ptrdiff_t(at + width_));
            row.resize(width_ + planes_);
            put_row(out, row);
            above_ = row;
            // The decoder's row buffer has its padding cleared.
            std::fill(above_.begin() + width_, above_.end(), uint8_t(0));
        }
    }

    static void put_switch(WordBitWriter& out, ModeBits next) {
        out.put(0, 1);
        out.put(next.value, next.bits);
    }

private:
    static int scaled(uint8_t producer, uint8_t v) { return producer == 1 ? v : producer == 2 ? (v * 11) >> 4 : 0; }

    void put_row(WordBitWriter& out, const std::vector<uint8_t>& row) {
        for (uint32_t p = 0; p < planes_; ++p) {
            const uint8_t producer = producers_[p];
            if (p > 0) out.put(producer, 2);
            auto above = [&](size_t x) {
                return producer == 0 ? int(above_[x]) : int(uint8_t(above_[x] + 128 - scaled(producer, above_[x - 1])));
            };
            const int base = producer == 0 ? 0 : 128;
            int u = above(p), ul = base, l = base;
            auto& contexts = p == 0 ? first_ : rest_;
            for (size_t x = p; x < width_; x += planes_) {
                const int ur = above(x + planes_);
                Context& ctx = contexts[size_t(std::abs(81 * quantised(ur - u) + 9 * quantised(u - ul) + quantised(ul - l)))];
                ++ctx.count;
                unsigned k = 0;
                for (unsigned q = ctx.sum / ctx.count; q; q >>= 1) ++k;
                const int predicted[4] = {u, l, (u + l) >> 1, uint8_t(u + l - ul)};
                const uint8_t value = producer == 0 ? row[x] : uint8_t(row[x] - scaled(producer, row[x - 1]) - 128);
                const int residual = int8_t(uint8_t(value - predicted[ctx.chosen]));
                const unsigned r = zigzag(residual);
                out.put(r & ((1u << k) - 1), k);
                for (unsigned ones = r >> k; ones; --ones) out.put(1, 1);
                out.put(0, 1);
                ctx.sum += unsigned(std::abs(residual));
                if (ctx.count == 128) ctx.count = 64, ctx.sum >>= 1;
                for (int i = 0; i < 4; ++i) ctx.cost[i] += zigzag_bits(uint8_t(value - predicted[i]));
                int a = ctx.cost[1] < ctx.cost[0] ? 1 : 0;
                if (ctx.cost[2] < ctx.cost[a]) a = 2;
                if (ctx.cost[3] < ctx.cost[a]) a = 3;
                ctx.chosen = a;
                if (ctx.cost[0] >= 128 || ctx.cost[1] >= 128 || ctx.cost[2] >= 128 || ctx.cost[3] >= 128)
                    for (auto& cost : ctx.cost) cost >>= 1;
                ul = u;
                u = ur;
                l = value;
            }
        }
    }

    uint32_t width_, planes_;
    std::vector<uint8_t> producers_;
    std::vector<uint8_t> above_;
    std::array<Context, 365> first_{}, rest_{};
};

}  // namespace picture

// The LZ77 block that opens a blocked member with a switch into another mode.
inline void put_switch_from_lz77(WordBitWriter& out, ModeBits next) {
    put_tokens(out, {{283, next.value, next.bits, -1, true}});
}

}  // namespace acewriter

// A test-side ACE writer: main and file header blocks with their CRCs, stored members, and an LZ77
// encoder (greedy hash matching, repeat distances, several Huffman blocks per member, run-coded
// width lists) whose streams unace accepts. The blocked technique's mode switches are written
// through the same symbol stream, which lets tests build delta and EXE members by hand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "huffman_lengths.hpp"
#include "relic/ace/huff.hpp"

namespace acewriter {

// Bits go most significant first into 32-bit words stored little-endian.
class WordBitWriter {
public:
    void put(uint64_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            word_ = word_ << 1 | uint32_t((value >> i) & 1);
            if (++filled_ == 32) flush_word();
        }
    }
    std::vector<uint8_t> finish() {
        if (filled_) {
            word_ <<= 32 - filled_;
            flush_word();
        }
        return std::move(bytes_);
    }

private:
    void flush_word() {
        codecs::put_le32(bytes_, word_);
        word_ = 0;
        filled_ = 0;
    }
    std::vector<uint8_t> bytes_;
    uint32_t word_ = 0;
    unsigned filled_ = 0;
};

// A width list as sent: without its trailing unused symbols (the decoder's width sort, and so
// the codes, depend on the list's length).
inline std::vector<uint8_t> trimmed(std::vector<uint8_t> widths) {
    while (widths.size() > 1 && widths.back() == 0) widths.pop_back();
    return widths;
}

// The codes the decoder's table gives each symbol of a width list.
struct Code {
    std::vector<uint32_t> bits;
    std::vector<uint8_t> widths;
};
inline Code codes_for(std::vector<uint8_t> widths, unsigned max_width, bool trim = true) {
    if (trim) widths = trimmed(std::move(widths));
    relic::ace::huff::Table table;
    auto built = relic::ace::huff::build_table(widths, max_width, table);
    if (!built) throw std::runtime_error(built.error().display());
    Code code{std::vector<uint32_t>(widths.size()), widths};
    for (size_t idx = table.entries.size(); idx-- > 0;) {
        const uint32_t e = table.entries[idx];
        if (e < 0x10000) continue;
        const unsigned w = e >> 16;
        code.bits[e & 0xFFFF] = uint32_t(idx >> (max_width - w));
    }
    return code;
}

// Writes a width list as the decoder reads it: delta-coded modulo 12, runs of repeats run-coded.
inline void put_widths(WordBitWriter& out, const std::vector<uint8_t>& widths, unsigned max_symbol) {
    const size_t n = widths.size();
    constexpr unsigned UPPER = 12;
    std::vector<uint8_t> delta(n);
    for (size_t i = 0; i < n; ++i) delta[i] = uint8_t((widths[i] + UPPER - (i ? widths[i - 1] : 0)) % UPPER);
    // Tokens: a delta value, or a run of 4-19 zero deltas.
    std::vector<std::pair<unsigned, unsigned>> tokens;
    std::vector<uint64_t> freq(UPPER + 1);
    for (size_t i = 0; i < n;) {
        size_t run = 0;
        while (i + run < n && delta[i + run] == 0 && run < 19) ++run;
        if (run >= 4) {
            tokens.push_back({UPPER, unsigned(run - 4)});
            ++freq[UPPER];
            i += run;
        } else {
            tokens.push_back({delta[i], 0});
            ++freq[delta[i]];
            ++i;
        }
    }
    const Code code = codes_for(testkit::code_lengths(freq, 7), 7, false);  // all 13 symbols are sent
    out.put(uint32_t(std::min<size_t>(n - 1, max_symbol)), 9);
    out.put(0, 4);  // lower
    out.put(UPPER, 4);
    for (unsigned s = 0; s <= UPPER; ++s) out.put(code.widths[s], 3);
    for (auto [symbol, extra] : tokens) {
        out.put(code.bits[symbol], code.widths[symbol]);
        if (symbol == UPPER) out.put(extra, 4);
    }
}

// One main symbol with what follows it in the stream.
struct Token {
    uint16_t symbol = 0;
    uint64_t extra = 0;  // distance bits, or the mode byte and its parameters
    unsigned extra_bits = 0;
    int length = -1;  // the length-table symbol of a match
    bool mode = false;  // symbol 283: extra is the mode bytes, extra_bits their width
};

// Greedy LZ77 over data, allowed to match into prefix (the earlier members of a solid run).
inline std::vector<Token> lz77_tokens(const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& data,
                                      uint32_t max_distance = 65535) {
    std::vector<uint8_t> all(prefix);
    all.insert(all.end(), data.begin(), data.end());
    std::vector<Token> tokens;
    std::map<uint32_t, std::vector<size_t>> chains;
    uint32_t history[4] = {};
    auto key = [&](size_t p) { return uint32_t(all[p]) | uint32_t(all[p + 1]) << 8 | uint32_t(all[p + 2]) << 16; };
    auto remember = [&](size_t p) {
        if (p + 3 <= all.size()) chains[key(p)].push_back(p);
    };
    for (size_t p = 0; p < prefix.size(); ++p) remember(p);
    for (size_t p = prefix.size(); p < all.size();) {
        size_t best_len = 0, best_dist = 0;
        if (p + 3 <= all.size()) {
            auto it = chains.find(key(p));
            if (it != chains.end()) {
                auto& list = it->second;
                for (size_t k = list.size(), tries = 0; k-- > 0 && tries < 32; ++tries) {
                    const size_t from = list[k];
                    if (p - from - 1 > max_distance) break;
                    size_t len = 0;
                    while (p + len < all.size() && len < 258 && all[from + len] == all[p + len]) ++len;
                    if (len > best_len) best_len = len, best_dist = p - from - 1;
                }
            }
        }
        const uint32_t d = uint32_t(best_dist);
        int repeat = -1;
        for (int k = 0; k < 4 && best_len; ++k)
            if (history[3 - k] == d) repeat = k;
        const unsigned base = repeat >= 0 ? (repeat < 2 ? 2 : 3) : (d < 256 ? 2 : d < 8192 ? 3 : 4);
        if (best_len < std::max(base, 3u)) {
            tokens.push_back({all[p], 0, 0, -1, false});
            remember(p);
            ++p;
            continue;
        }
        const size_t len = std::min<size_t>(best_len, base + 255);
        Token t;
        t.length = int(len - base);
        if (repeat >= 0) {
            t.symbol = uint16_t(256 + repeat);
            const unsigned k = unsigned(repeat);
            std::copy(history + 4 - k, history + 4, history + 3 - k);
            history[3] = d;
        } else {
            if (d < 2) {
                t.symbol = uint16_t(260 + d);
            } else {
                unsigned b = 31 - unsigned(__builtin_clz(d));
                t.symbol = uint16_t(261 + b);
                t.extra = d - (1u << b);
                t.extra_bits = b;
            }
            std::copy(history + 1, history + 4, history);
            history[3] = d;
        }
        tokens.push_back(t);
        for (size_t k = 0; k < len; ++k) remember(p + k);
        p += len;
    }
    return tokens;
}

// The symbol stream, in Huffman blocks of at most block_symbols main symbols; the last block
// ends with the last token, so a stream that leaves LZ77 mode there starts a new block on return.
inline void put_tokens(WordBitWriter& out, const std::vector<Token>& tokens, size_t block_symbols = 4000) {
    for (size_t start = 0; start < tokens.size(); start += block_symbols) {
        const size_t end = std::min(tokens.size(), start + block_symbols);
        std::vector<uint64_t> main_freq(284), length_freq(256);
        for (size_t i = start; i < end; ++i) {
            ++main_freq[tokens[i].symbol];
            if (tokens[i].length >= 0) ++length_freq[size_t(tokens[i].length)];
        }
        const Code main = codes_for(testkit::code_lengths(main_freq, 11), 11);
        const Code lengths = codes_for(testkit::code_lengths(length_freq, 11), 11);
        put_widths(out, main.widths, 284);
        put_widths(out, lengths.widths, 255);
        out.put(uint32_t(end - start), 15);
        for (size_t i = start; i < end; ++i) {
            const Token& t = tokens[i];
            out.put(main.bits[t.symbol], main.widths[t.symbol]);
            if (t.extra_bits) out.put(t.extra, t.extra_bits);
            if (t.length >= 0) out.put(lengths.bits[size_t(t.length)], lengths.widths[size_t(t.length)]);
        }
    }
}

inline std::vector<uint8_t> encode_tokens(const std::vector<Token>& tokens, size_t block_symbols = 4000) {
    WordBitWriter out;
    put_tokens(out, tokens, block_symbols);
    return out.finish();
}

inline std::vector<uint8_t> lz77(const std::vector<uint8_t>& data, const std::vector<uint8_t>& prefix = {}) {
    return encode_tokens(lz77_tokens(prefix, data));
}

inline std::vector<uint8_t> header_block(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> block;
    codecs::put_le16(block, uint16_t(~codecs::crc32_update(0, data)));
    codecs::put_le16(block, uint16_t(data.size()));
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

inline std::vector<uint8_t> main_header(uint16_t flags = 0) {
    std::vector<uint8_t> d{0};
    codecs::put_le16(d, flags);
    for (char c : std::string("**ACE**")) d.push_back(uint8_t(c));
    d.insert(d.end(), {10, 10, 0, 0});  // versions to extract and of the maker, host, volume
    codecs::put_le32(d, 0x5A8F6000);     // creation time
    d.insert(d.end(), 8, 0);             // reserved
    d.push_back(0);                      // no maker text
    return header_block(d);
}

struct Member {
    std::string name;
    std::vector<uint8_t> data;       // the unpacked bytes
    std::vector<uint8_t> packed;     // what follows the header
    uint8_t technique = 0;
    uint16_t flags = 0x0001;         // add-size present; 0x8000 solid, 0x0004 wide sizes
    uint8_t type = 1;
    uint32_t attributes = 0x20;
    uint32_t dos_time = 0x5A8F6000;  // 2025-04-15 12:00:00
    std::optional<uint32_t> crc;     // the stored CRC word; the correct one when absent
};

inline std::vector<uint8_t> file_header(const Member& m) {
    const bool wide = m.type > 2 || (m.flags & 0x0004);
    std::vector<uint8_t> d{m.type};
    codecs::put_le16(d, m.flags);
    if (wide) {
        codecs::put_le64(d, m.packed.size());
        codecs::put_le64(d, m.data.size());
    } else {
        codecs::put_le32(d, uint32_t(m.packed.size()));
        codecs::put_le32(d, uint32_t(m.data.size()));
    }
    codecs::put_le32(d, m.dos_time);
    codecs::put_le32(d, m.attributes);
    codecs::put_le32(d, m.crc.value_or(~codecs::crc32_update(0, m.data)));
    d.push_back(m.technique);
    d.push_back(2);                       // quality
    codecs::put_le16(d, 0x000A);          // 1 MiB dictionary
    codecs::put_le16(d, 0);               // reserved
    codecs::put_le16(d, uint16_t(m.name.size()));
    d.insert(d.end(), m.name.begin(), m.name.end());
    // unace 1.2b ends its walk, without a word, at a file header that has an add-size but fewer
    // than 4 bytes after the name; the archivers that made ACE archives wrote such a tail.
    d.insert(d.end(), 4, 0);
    std::vector<uint8_t> block = header_block(d);
    block.insert(block.end(), m.packed.begin(), m.packed.end());
    return block;
}

// A stored or LZ77 member of a file; solid members may match into the earlier members' bytes.
inline Member file(std::string name, std::vector<uint8_t> data, uint8_t technique,
                   const std::vector<uint8_t>& solid_prefix = {}, bool solid = false) {
    Member m;
    m.name = std::move(name);
    m.data = std::move(data);
    m.technique = technique;
    m.packed = technique == 0 ? m.data : lz77(m.data, solid_prefix);
    if (solid) m.flags |= 0x8000;
    return m;
}

inline Member folder(std::string name) {
    Member m;
    m.name = std::move(name);
    m.attributes = 0x10;
    return m;
}

inline std::vector<uint8_t> archive(const std::vector<Member>& members, uint16_t main_flags = 0) {
    std::vector<uint8_t> out = main_header(main_flags);
    for (const auto& m : members) {
        auto block = file_header(m);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

}  // namespace acewriter

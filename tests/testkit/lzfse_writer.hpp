// A test-side LZFSE writer, independent of the decoder: stored (bvx-), LZVN (bvxn, every opcode
// form) and FSE blocks from a greedy matcher, so tests can round-trip data and hand the same
// streams to another decoder. Slow and simple on purpose. FSE blocks come with either header
// (bvx1 with plain frequency tables, bvx2 with packed ones).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace testkit::lzfse {

// Appends v least significant byte first, whatever the host's byte order; all multi-byte header
// fields written through it or put64 rely on that.
inline void put32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
}
inline void put64(std::vector<uint8_t>& o, uint64_t v) {
    put32(o, uint32_t(v));
    put32(o, uint32_t(v >> 32));
}

// Block magics, held so that put32 sends their letters in reading order: RAW 0x2d787662 goes out
// as 62 76 78 2d, which is "bvx-".
constexpr uint32_t END = 0x24787662, RAW = 0x2d787662, V1 = 0x31787662, V2 = 0x32787662, LZVN = 0x6e787662;

// One step of the parse: copy some literals, then a match. The literals and lengths of all steps
// of a block add up to its input size.
struct Lmd {
    uint32_t literals = 0;  // literals before the match
    uint32_t length = 0;    // match length, 0 for a literal run at the end
    uint32_t distance = 0;
};

// Greedy 4-byte-hash parse of data[begin, end), matches reaching back to the stream start.
inline std::vector<Lmd> parse(const std::vector<uint8_t>& data, size_t begin, size_t end, uint32_t max_distance,
                              std::unordered_map<uint32_t, size_t>& last) {
    // `last` maps four bytes to the newest position that held them. Positions are absolute, so the
    // map has to stay with one data buffer and be fed in ascending order; otherwise i - cand would
    // wrap.
    std::vector<Lmd> out;
    uint32_t pending = 0;
    size_t i = begin;
    auto key = [&](size_t p) { return uint32_t(data[p]) | uint32_t(data[p + 1]) << 8 | uint32_t(data[p + 2]) << 16 | uint32_t(data[p + 3]) << 24; };
    while (i < end) {
        if (i + 4 <= end) {
            auto it = last.find(key(i));
            // The candidate is read before the entry is overwritten with i, or each position would
            // find itself at distance 0.
            size_t cand = it == last.end() ? SIZE_MAX : it->second;
            last[key(i)] = i;
            if (cand != SIZE_MAX && i - cand <= max_distance) {
                // The comparison may run past i, so a match can overlap its own output: eight
                // equal bytes give one literal and then length 7 at distance 1.
                size_t len = 0;
                while (i + len < end && data[cand + len] == data[i + len]) ++len;
                if (len >= 4) {
                    out.push_back({pending, uint32_t(len), uint32_t(i - cand)});
                    pending = 0;
                    // Positions inside the match are recorded too, so later data can match them.
                    // The last three of a block are left out because their four-byte key would
                    // cross `end`.
                    for (size_t k = 1; k < len && i + k + 4 <= end; ++k) last[key(i + k)] = i + k;
                    i += len;
                    continue;
                }
            }
        }
        ++pending;
        ++i;
    }
    // Literals left after the last match become a closing step with length 0, which both block
    // writers test for.
    if (pending) out.push_back({pending, 0, 0});
    return out;
}

inline void raw_block(std::vector<uint8_t>& o, const uint8_t* p, size_t n) {
    put32(o, RAW);
    put32(o, uint32_t(n));
    o.insert(o.end(), p, p + n);
}

// LZVN: every opcode form appears (small, medium, large and previous distance; short and long
// literal and match runs).
inline void lzvn_block(std::vector<uint8_t>& o, const std::vector<uint8_t>& data, size_t begin, size_t end,
                       std::unordered_map<uint32_t, size_t>& last) {
    // The payload is built apart from the output because its size goes into the header ahead of
    // it.
    std::vector<uint8_t> p;
    size_t pos = begin;
    // No distance is in force when a block starts. Matches have a distance of at least 1, so the
    // first one always spells its distance out.
    uint32_t prev = 0;
    // Emits literal-only opcodes until `keep` literals are left, moving pos along. A run below 16
    // fits in the opcode; a longer one takes a second byte holding n - 16, hence the limit 16 +
    // 255 = 271. Since n is never 0 here, a bare 0xE0 always means the long form.
    auto literal_ops = [&](uint32_t& lits, uint32_t keep) {
        while (lits > keep) {
            uint32_t n = std::min<uint32_t>(lits - keep, 271);
            if (n < 16) p.push_back(uint8_t(0xE0 | n));
            else {
                p.push_back(0xE0);
                p.push_back(uint8_t(n - 16));
            }
            p.insert(p.end(), data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(pos + n));
            pos += n;
            lits -= n;
        }
    };
    for (const Lmd& c : parse(data, begin, end, 65535, last)) {
        uint32_t lits = c.literals;
        if (!c.length) {
            literal_ops(lits, 0);
            break;
        }
        // Up to three literals stay behind, as the match opcodes have a two-bit literal count and
        // carry those bytes themselves.
        literal_ops(lits, 3);
        const uint32_t l = lits, d = c.distance;
        // The match length that fits beside l literals without running into other opcodes. With l
        // = 2, a length of 7 would give 0x80 | 4 << 3 = 0xA0, which already belongs to the
        // medium-distance form, so 6 is the limit.
        const uint32_t field_max = l == 0 ? 10 : l == 1 ? 8 : l == 2 ? 6 : 4;
        uint32_t m0 = 0;
        // Low bits 6 mean the previous distance. This needs l > 0, because with no literals those
        // byte values are not matches: 0x06 is the end marker. In that case m0 stays 0 and the
        // match-only opcodes below carry the whole length.
        if (d == prev && l > 0) {
            m0 = std::min(c.length, field_max);
            p.push_back(uint8_t(l << 6 | (m0 - 3) << 3 | 6));
        } else if (d == prev) {
            m0 = 0;
        } else if (d < 0x600) {
            // Below 0x600 the high part of the distance is 0 to 5, which leaves 6 and 7 free to
            // mark the other forms. With l = 1, length 5 and d = 0x234 the bytes are 0x52 0x34.
            m0 = std::min(c.length, field_max);
            p.push_back(uint8_t(l << 6 | (m0 - 3) << 3 | (d >> 8)));
            p.push_back(uint8_t(d));
        } else if (d < 16384) {
            // Here the length has five bits, so up to 34, split around the 14-bit distance: the
            // top three in the opcode, the low two under the distance. With l = 3, length 10 and d
            // = 2000 the bytes are 0xB9 0x43 0x1F.
            m0 = std::min<uint32_t>(c.length, 34);
            p.push_back(uint8_t(0xA0 | l << 3 | (m0 - 3) >> 2));
            const uint32_t w = d << 2 | ((m0 - 3) & 3);
            p.push_back(uint8_t(w));
            p.push_back(uint8_t(w >> 8));
        } else {
            m0 = std::min(c.length, field_max);
            p.push_back(uint8_t(l << 6 | (m0 - 3) << 3 | 7));
            p.push_back(uint8_t(d));
            p.push_back(uint8_t(d >> 8));
        }
        if (m0 == 0) literal_ops(lits, 0);
        p.insert(p.end(), data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(pos + lits));
        pos += lits;
        // What the first opcode could not hold follows as match-only opcodes, which reuse the
        // distance just set. A remainder of 290 becomes 271 and 19, sent as F0 FF F0 03.
        uint32_t rest = c.length - m0;
        while (rest) {
            uint32_t n = std::min<uint32_t>(rest, 271);
            if (n < 16) p.push_back(uint8_t(0xF0 | n));
            else {
                p.push_back(0xF0);
                p.push_back(uint8_t(n - 16));
            }
            rest -= n;
        }
        pos += c.length;
        prev = d;
    }
    // The end-of-stream opcode is 0x06 followed by seven zero bytes, and it counts towards the
    // payload size.
    for (int i = 0; i < 8; ++i) p.push_back(i == 0 ? 0x06 : 0);
    put32(o, LZVN);
    put32(o, uint32_t(end - begin));
    put32(o, uint32_t(p.size()));
    o.insert(o.end(), p.begin(), p.end());
}

// ---- FSE ----

struct State {
    // A decoder in this state outputs `symbol`, reads k bits and moves to state delta plus those
    // bits.
    int symbol = -1;
    int k = 0;
    int delta = 0;
};

// The decoding table FSE defines for these frequencies (which sum to states).
inline std::vector<State> fse_table(uint32_t states, const std::vector<uint16_t>& freq) {
    std::vector<State> t(states);
    uint32_t s = 0;
    for (size_t i = 0; i < freq.size(); ++i) {
        const int f = freq[i];
        if (!f) continue;
        // A symbol with frequency f owns f consecutive states, whose next-state ranges together
        // cover 0 to states - 1 exactly once. The first j0 read k bits, the others k - 1. For 64
        // states and f = 3, k is 5 and j0 is 1: the ranges are 32-63, 0-15 and 16-31.
        const int k = __builtin_clz(uint32_t(f)) - __builtin_clz(states);
        const int j0 = int((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j, ++s) {
            if (j < j0) t[s] = {int(i), k, ((f + j) << k) - int(states)};
            else t[s] = {int(i), k - 1, (j - j0) << (k - 1)};
        }
    }
    return t;
}

// Scales counts to frequencies that sum to `states`, as fse_table needs. A symbol that occurs
// keeps at least 1, or fse_chain would find no state for it. Rounding differences go to the
// largest entry: counts 1, 1, 1, 97 over 64 states give 1, 1, 1, 62, and the excess of one turns
// 62 into 61. With no counts at all, the result is all zeros.
inline std::vector<uint16_t> normalize(const std::vector<uint32_t>& counts, uint32_t states) {
    uint64_t total = 0;
    for (auto c : counts) total += c;
    std::vector<uint16_t> f(counts.size(), 0);
    if (!total) return f;
    int64_t sum = 0;
    for (size_t i = 0; i < counts.size(); ++i)
        if (counts[i]) {
            f[i] = uint16_t(std::max<uint64_t>(1, uint64_t(counts[i]) * states / total));
            sum += f[i];
        }
    while (sum != int64_t(states)) {
        size_t big = size_t(std::max_element(f.begin(), f.end()) - f.begin());
        if (sum > int64_t(states)) {
            if (f[big] <= 1) break;
            --f[big];
            --sum;
        } else {
            ++f[big];
            ++sum;
        }
    }
    return f;
}

// Collects bit fields first and lays them out afterwards, since a stream read from its end can
// only be placed once its total length is known.
struct Bits {
    std::vector<std::pair<uint64_t, int>> fields;  // in the order the decoder pulls them
    void put(uint64_t v, int n) { fields.push_back({v, n}); }
    // Backward stream: the first field pulled lies at the very end, below `top_zeros` zero bits
    // (the header's bit count, -7..0); nothing is left unread below the last field.
    std::vector<uint8_t> bytes(int& top_zeros) const {
        // For 13 bits, len is 2 and top_zeros is 3, so the first bit pulled lands in bit 4 of the
        // last byte.
        size_t total = 0;
        for (auto& f : fields) total += size_t(f.second);
        const size_t len = (total + 7) / 8;
        top_zeros = int(8 * len - total);
        std::vector<uint8_t> out(len, 0);
        size_t t = size_t(top_zeros);
        for (auto& [v, n] : fields)
            for (int b = n - 1; b >= 0; --b, ++t)
                if ((v >> b) & 1) {
                    const size_t bit = 8 * len - 1 - t;
                    out[bit / 8] |= uint8_t(1u << (bit % 8));
                }
        return out;
    }
};

// Backward state search: for each symbol, the state whose next-state range holds the state after it.
struct Chain {
    std::vector<int> states;  // states[i] decodes symbol i
    std::vector<int> bits;    // the k bits read after symbol i
};
// Runs from the last symbol to the first, because a state can only be picked once its successor is
// known. The successor of the last symbol is taken as state 0, so a decoder finishes there. The
// ranges of a symbol's states do not overlap, so one state fits at each step; states[0] is what
// the header has to supply.
inline Chain fse_chain(const std::vector<State>& t, const std::vector<int>& symbols) {
    Chain c;
    c.states.resize(symbols.size());
    c.bits.resize(symbols.size());
    int next = 0;
    for (size_t i = symbols.size(); i-- > 0;) {
        for (size_t s = 0; s < t.size(); ++s)
            if (t[s].symbol == symbols[i] && t[s].delta <= next && next < t[s].delta + (1 << t[s].k)) {
                c.states[i] = int(s);
                c.bits[i] = next - t[s].delta;
                next = int(s);
                break;
            }
    }
    return c;
}

// Splits a value into a symbol and extra bits. Each base is the previous base plus the number of
// values the previous symbol covers. `extra` must stay declared before `base`, whose initializer
// reads its size.
struct Coding {
    std::vector<uint8_t> extra;
    std::vector<uint32_t> base;
    explicit Coding(std::vector<uint8_t> e) : extra(std::move(e)), base(extra.size(), 0) {
        for (size_t i = 1; i < extra.size(); ++i) base[i] = base[i - 1] + (1u << extra[i - 1]);
    }
    // Picks the last symbol whose base is not above v. A value beyond the range still gets the
    // final symbol, with a remainder too wide for its extra bits, so callers must cap values
    // first.
    int symbol(uint32_t v) const {
        int s = 0;
        while (size_t(s + 1) < base.size() && base[size_t(s) + 1] <= v) ++s;
        return s;
    }
};

// Variable-length code for one frequency, sent low bits first. The low bits tell the length: 0111
// marks 8 to 23 with four more bits, 1111 marks 24 and up with ten more, enough for 1024. A
// frequency of 20 becomes 7 | 12 << 4 = 0xC7 in 8 bits.
inline void put_freq(std::vector<std::pair<uint32_t, int>>& codes, uint32_t v) {
    static const uint32_t small[8][2] = {{0, 2}, {2, 2}, {1, 3}, {5, 3}, {3, 5}, {11, 5}, {19, 5}, {27, 5}};
    if (v < 8) codes.push_back({small[v][0], int(small[v][1])});
    else if (v < 24) codes.push_back({7 | (v - 8) << 4, 8});
    else codes.push_back({15 | (v - 24) << 4, 14});
}

inline void fse_block(std::vector<uint8_t>& o, const std::vector<uint8_t>& data, size_t begin, size_t end,
                      std::unordered_map<uint32_t, size_t>& last, bool v1 = false) {
    // The last symbol's base plus its extra bits sets the limits used below: 60 + 255 = 315 for L,
    // 312 + 2047 = 2359 for M, and 262139 for D, which is also the parse's maximum distance.
    static const Coding l_code({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8});
    static const Coding m_code({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11});
    static const Coding d_code([] {
        std::vector<uint8_t> e(64);
        for (size_t i = 0; i < 64; ++i) e[i] = uint8_t(i / 4);
        return e;
    }());
    // Split into commands the value ranges allow: L <= 315, M <= 2359.
    std::vector<Lmd> cmds;
    std::vector<uint8_t> literals;
    size_t pos = begin;
    uint32_t last_d = 1;
    for (const Lmd& c : parse(data, begin, end, 262139, last)) {
        uint32_t lits = c.literals, m = c.length;
        // A closing literal run has no distance of its own and repeats the last one, which starts
        // at 1.
        const uint32_t d = c.length ? c.distance : last_d;
        literals.insert(literals.end(), data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(pos + lits));
        pos += lits + m;
        // Excess literals go out first, in commands without a match, so that the match still
        // follows its last literal: 700 literals become 315, 315 and 70. A long match is split
        // after that, with no literals in the later parts: 5000 becomes 2359, 2359 and 282.
        while (lits > 315) {
            cmds.push_back({315, 0, last_d});
            lits -= 315;
        }
        uint32_t first = std::min<uint32_t>(m, 2359);
        cmds.push_back({lits, first, d});
        m -= first;
        while (m) {
            uint32_t n = std::min<uint32_t>(m, 2359);
            cmds.push_back({0, n, d});
            m -= n;
        }
        last_d = d;
    }
    // The literal count is padded to a multiple of 4, and to 4 when there are none: 7zz refuses an
    // FSE block without literals.
    literals.resize(std::max<size_t>(4, (literals.size() + 3) & ~size_t(3)), 0);

    auto table_for = [](const std::vector<int>& syms, size_t nsym, uint32_t states) {
        std::vector<uint32_t> counts(nsym, 0);
        for (int s : syms) ++counts[size_t(s)];
        return normalize(counts, states);
    };
    std::vector<int> lit_syms(literals.begin(), literals.end()), ls, ms, ds;
    for (auto& c : cmds) {
        ls.push_back(l_code.symbol(c.literals));
        ms.push_back(m_code.symbol(c.length));
        ds.push_back(d_code.symbol(c.distance));
    }
    auto lit_f = table_for(lit_syms, 256, 1024), l_f = table_for(ls, 20, 64), m_f = table_for(ms, 20, 64),
         d_f = table_for(ds, 64, 256);

    // Literals: four interleaved chains.
    auto lit_t = fse_table(1024, lit_f);
    std::array<Chain, 4> chains;
    // Literal i belongs to chain i % 4 at place i / 4. The padding to a multiple of 4 keeps the
    // chains equally long.
    for (size_t s = 0; s < 4; ++s) {
        std::vector<int> part;
        for (size_t i = s; i < lit_syms.size(); i += 4) part.push_back(lit_syms[i]);
        chains[s] = fse_chain(lit_t, part);
    }
    Bits lit_bits;
    // The chains were computed separately, but their bits are interleaved in literal order, as a
    // decoder steps its four states in turn.
    for (size_t i = 0; i < lit_syms.size(); ++i) {
        const Chain& c = chains[i % 4];
        lit_bits.put(uint64_t(c.bits[i / 4]), lit_t[size_t(c.states[i / 4])].k);
    }
    auto l_t = fse_table(64, l_f), m_t = fse_table(64, m_f), d_t = fse_table(256, d_f);
    auto lc = fse_chain(l_t, ls), mc = fse_chain(m_t, ms), dc = fse_chain(d_t, ds);
    Bits lmd_bits;
    for (size_t i = 0; i < cmds.size(); ++i) {
        // State bits and extra bits form one field, state bits on top. L = 25 has symbol 17 with
        // base 20, so its low three bits hold 5.
        auto put = [&](const std::vector<State>& t, const Chain& c, const Coding& code, int sym, uint32_t v) {
            const int eb = code.extra[size_t(sym)];
            lmd_bits.put(uint64_t(c.bits[i]) << eb | (v - code.base[size_t(sym)]), t[size_t(c.states[i])].k + eb);
        };
        // L, M, D within each command is the order in which the decoder pulls them; another order
        // would desynchronize the three states.
        put(l_t, lc, l_code, ls[i], cmds[i].literals);
        put(m_t, mc, m_code, ms[i], cmds[i].length);
        put(d_t, dc, d_code, ds[i], cmds[i].distance);
    }
    int lit_zeros = 0, lmd_zeros = 0;
    const auto lit_payload = lit_bits.bytes(lit_zeros);
    // The L, M, D stream starts with 8 zero bytes, so that its decoder's first 8-byte load stays
    // inside it; a strict decoder checks that exactly they are left unread.
    auto lmd_payload = lmd_bits.bytes(lmd_zeros);
    // The zero bytes go in before any size is written, so the header counts them. lmd_zeros is
    // unaffected, being counted from the other end.
    lmd_payload.insert(lmd_payload.begin(), 8, 0);
    auto first_state = [](const Chain& c) { return c.states.empty() ? 0u : uint32_t(c.states[0]); };
    if (v1) {
        // The uncompressed-tables header: counts, bit counts and states, then every frequency as a u16.
        const size_t at = o.size();
        put32(o, V1);
        put32(o, uint32_t(end - begin));
        put32(o, uint32_t(lit_payload.size() + lmd_payload.size()));
        put32(o, uint32_t(literals.size()));
        put32(o, uint32_t(cmds.size()));
        put32(o, uint32_t(lit_payload.size()));
        put32(o, uint32_t(lmd_payload.size()));
        // bytes() reports a positive count of unused bits, while this header stores it negated, as
        // a 32-bit two's complement number.
        put32(o, uint32_t(-lit_zeros));
        for (const auto& c : chains) o.push_back(uint8_t(first_state(c))), o.push_back(uint8_t(first_state(c) >> 8));
        put32(o, uint32_t(-lmd_zeros));
        for (uint32_t st : {first_state(lc), first_state(mc), first_state(dc)}) o.push_back(uint8_t(st)), o.push_back(uint8_t(st >> 8));
        for (auto* f : {&l_f, &m_f, &d_f, &lit_f})
            for (auto v : *f) o.push_back(uint8_t(v)), o.push_back(uint8_t(v >> 8));
        // The fields come to 50 bytes and the 360 frequencies to 720, so two zero bytes fill the
        // header up to 772.
        o.resize(at + 772, 0);
        o.insert(o.end(), lit_payload.begin(), lit_payload.end());
        o.insert(o.end(), lmd_payload.begin(), lmd_payload.end());
        return;
    }

    std::vector<std::pair<uint32_t, int>> codes;
    for (auto* f : {&l_f, &m_f, &d_f, &lit_f})
        for (auto v : *f) put_freq(codes, v);
    std::vector<uint8_t> freq_bytes;
    uint64_t acc = 0;
    int nb = 0;
    // Packs the codes from the low bit up. At most 7 bits wait in acc when a code of up to 14 is
    // added, so it cannot overflow; a final partial byte is filled with zeros.
    for (auto [v, n] : codes) {
        acc |= uint64_t(v) << nb;
        nb += n;
        while (nb >= 8) {
            freq_bytes.push_back(uint8_t(acc));
            acc >>= 8;
            nb -= 8;
        }
    }
    if (nb) freq_bytes.push_back(uint8_t(acc));
    // The size covers the magic, the raw size, the three packed words and the frequency codes, so
    // the literal payload starts that far from the block's start.
    const uint64_t header_size = 32 + freq_bytes.size();
    // Nothing is masked, so the two counts and the payload size must each stay below 2^20 or they
    // spill into the next field. The unused-bit count is stored as 7 - lit_zeros, which keeps the
    // range -7 to 0 unsigned in three bits.
    const uint64_t f0 = uint64_t(literals.size()) | uint64_t(lit_payload.size()) << 20 | uint64_t(cmds.size()) << 40 |
                        uint64_t(7 - lit_zeros) << 60;
    const uint64_t f1 = uint64_t(first_state(chains[0])) | uint64_t(first_state(chains[1])) << 10 |
                        uint64_t(first_state(chains[2])) << 20 | uint64_t(first_state(chains[3])) << 30 |
                        uint64_t(lmd_payload.size()) << 40 | uint64_t(7 - lmd_zeros) << 60;
    const uint64_t f2 = header_size | uint64_t(first_state(lc)) << 32 | uint64_t(first_state(mc)) << 42 |
                        uint64_t(first_state(dc)) << 52;
    put32(o, V2);
    put32(o, uint32_t(end - begin));
    put64(o, f0);
    put64(o, f1);
    put64(o, f2);
    o.insert(o.end(), freq_bytes.begin(), freq_bytes.end());
    o.insert(o.end(), lit_payload.begin(), lit_payload.end());
    o.insert(o.end(), lmd_payload.begin(), lmd_payload.end());
}

// Mixed casts a block number modulo 3 to this type, so Raw, Lzvn and Fse must remain the first
// three, in values 0 to 2.
enum class Blocks { Raw, Lzvn, Fse, Mixed, FseV1 };

// A whole stream of blocks of at most block_size input bytes each.
inline std::vector<uint8_t> encode(const std::vector<uint8_t>& data, Blocks kind, size_t block_size = 24576) {
    std::vector<uint8_t> o;
    // Shared by all blocks, so LZVN and FSE matches can reach into earlier ones. Raw blocks are
    // not parsed and add no positions.
    std::unordered_map<uint32_t, size_t> last;
    size_t n = 0;
    // Empty input skips the loop and gives the end marker alone. For other input block_size must
    // be above 0, or begin never advances.
    for (size_t begin = 0; begin < data.size(); begin += block_size, ++n) {
        const size_t end = std::min(data.size(), begin + block_size);
        Blocks k = kind == Blocks::Mixed ? Blocks(n % 3) : kind;
        if (k == Blocks::Raw) raw_block(o, data.data() + begin, end - begin);
        else if (k == Blocks::Lzvn) lzvn_block(o, data, begin, end, last);
        else fse_block(o, data, begin, end, last, k == Blocks::FseV1);
    }
    put32(o, END);
    return o;
}

}  // namespace testkit::lzfse

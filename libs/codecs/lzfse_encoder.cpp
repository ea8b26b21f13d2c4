// The LZFSE encoder: LZVN blocks from a greedy single-probe hash matcher. LZVN decodes fast and
// every LZFSE decoder reads it; the FSE block kinds would compress text somewhat better at a much
// higher encoding cost, which the archive writers have no use for.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "codecs/bytes.hpp"
#include "codecs/lzfse.hpp"
#include "codecs/match_length.hpp"

namespace codecs::lzfse {

namespace {

constexpr uint32_t END_MAGIC = 0x24787662;   // "bvx$"
constexpr uint32_t LZVN_MAGIC = 0x6e787662;  // "bvxn"

// Matches stay inside their block, so each block decodes on its own.
constexpr size_t BLOCK_SIZE = 4 << 20;
constexpr size_t MAX_DISTANCE = 0xFFFF;  // the large-distance opcode's 16 bits
constexpr size_t MIN_MATCH = 4;
constexpr int HASH_BITS = 14;

constexpr size_t MAX_LITERAL_RUN = 16 + 255;  // the large literal opcode
constexpr size_t MAX_MATCH_RUN = 16 + 255;    // the large match opcode
constexpr size_t SMALL_DISTANCE_LIMIT = 0x600;
constexpr size_t MEDIUM_DISTANCE_LIMIT = 0x4000;
constexpr size_t MEDIUM_MATCH_MAX = 34;

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint32_t hash_of(const uint8_t* p) { return (load32(p) * 2654435761u) >> (32 - HASH_BITS); }


// The match length a distance opcode can carry beside L literals: its three M bits hold 3..10, but
// the codes those would share with other opcodes are taken for L = 1..3.
constexpr size_t fused_match_max(size_t literals) {
    constexpr std::array<size_t, 4> MAX = {10, 8, 6, 4};
    return MAX[literals];
}

class LzvnWriter {
public:
    explicit LzvnWriter(std::vector<uint8_t>& out) : out_(out) {}

    void literals(const uint8_t* p, size_t n) {
        while (n) {
            const size_t run = std::min(n, MAX_LITERAL_RUN);
            if (run < 16) out_.push_back(uint8_t(0xE0 | run));
            else {
                out_.push_back(0xE0);
                out_.push_back(uint8_t(run - 16));
            }
            out_.insert(out_.end(), p, p + run);
            p += run;
            n -= run;
        }
    }

    // A match of `length` >= MIN_MATCH at `distance` after the literals; up to three literals ride in
    // the match opcode itself.
    void match(const uint8_t* lit, size_t n_lit, size_t distance, size_t length) {
        if (n_lit > 3) {
            literals(lit, n_lit);
            lit += n_lit;
            n_lit = 0;
        }
        size_t first = 0;
        if (distance == previous_ && n_lit == 0) {
            first = 0;  // the match opcodes below reuse the previous distance
        } else if (distance == previous_) {
            first = std::min(length, fused_match_max(n_lit));
            out_.push_back(uint8_t(n_lit << 6 | (first - 3) << 3 | 6));
        } else if (distance < SMALL_DISTANCE_LIMIT) {
            first = std::min(length, fused_match_max(n_lit));
            out_.push_back(uint8_t(n_lit << 6 | (first - 3) << 3 | distance >> 8));
            out_.push_back(uint8_t(distance));
        } else if (distance < MEDIUM_DISTANCE_LIMIT) {
            first = std::min(length, MEDIUM_MATCH_MAX);
            const size_t m = first - 3;
            out_.push_back(uint8_t(0xA0 | n_lit << 3 | m >> 2));
            const uint16_t w = uint16_t(distance << 2 | (m & 3));
            out_.push_back(uint8_t(w));
            out_.push_back(uint8_t(w >> 8));
        } else {
            first = std::min(length, fused_match_max(n_lit));
            out_.push_back(uint8_t(n_lit << 6 | (first - 3) << 3 | 7));
            out_.push_back(uint8_t(distance));
            out_.push_back(uint8_t(distance >> 8));
        }
        out_.insert(out_.end(), lit, lit + n_lit);
        previous_ = distance;
        for (size_t rest = length - first; rest;) {
            const size_t run = std::min(rest, MAX_MATCH_RUN);
            if (run < 16) out_.push_back(uint8_t(0xF0 | run));
            else {
                out_.push_back(0xF0);
                out_.push_back(uint8_t(run - 16));
            }
            rest -= run;
        }
    }

    void end() {
        static constexpr std::array<uint8_t, 8> END_OF_BLOCK = {0x06, 0, 0, 0, 0, 0, 0, 0};
        out_.insert(out_.end(), END_OF_BLOCK.begin(), END_OF_BLOCK.end());
    }

private:
    std::vector<uint8_t>& out_;
    size_t previous_ = 0;  // no distance yet: the block's first match names its own
};

void encode_block(std::span<const uint8_t> block, std::array<uint32_t, 1u << HASH_BITS>& table,
                  std::vector<uint8_t>& out) {
    const size_t header_at = out.size();
    out.resize(header_at + 12);
    LzvnWriter writer(out);
    const uint8_t* base = block.data();
    const size_t n = block.size();
    table.fill(0);  // positions are stored plus one, so 0 is "none"
    size_t anchor = 0;  // first literal not yet written
    size_t pos = 0;
    size_t misses = 0;  // unmatched probes since the last match: the step grows over incompressible data
    while (n >= MIN_MATCH && pos <= n - MIN_MATCH) {
        const uint32_t h = hash_of(base + pos);
        const size_t candidate = table[h];
        table[h] = uint32_t(pos + 1);
        if (candidate != 0 && pos - (candidate - 1) <= MAX_DISTANCE &&
            load32(base + candidate - 1) == load32(base + pos)) {
            size_t from = candidate - 1;
            size_t start = pos;
            // Take back literals that extend the match backwards.
            while (start > anchor && from > 0 && base[start - 1] == base[from - 1]) {
                --start;
                --from;
            }
            const size_t length =
                (pos - start) + MIN_MATCH + codecs::match_length(base + pos + MIN_MATCH, base + from + (pos - start) + MIN_MATCH,
                                                          n - pos - MIN_MATCH);
            writer.match(base + anchor, start - anchor, start - from, length);
            const size_t end = start + length;
            // Index a few positions inside the match so that the next repeat is found.
            for (size_t p = pos + 1; p < end && p + MIN_MATCH <= n; p += 3)
                table[hash_of(base + p)] = uint32_t(p + 1);
            pos = anchor = end;
            misses = 0;
            continue;
        }
        pos += 1 + (misses++ >> 5);
    }
    writer.literals(base + anchor, n - anchor);
    writer.end();
    set_le32(out.data() + header_at, LZVN_MAGIC);
    set_le32(out.data() + header_at + 4, uint32_t(n));
    set_le32(out.data() + header_at + 8, uint32_t(out.size() - header_at - 12));
}

}  // namespace

std::vector<uint8_t> encode(std::span<const uint8_t> in) {
    std::vector<uint8_t> out;
    encode_into(in, out);
    return out;
}

void encode_into(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(in.size() + in.size() / 128 + 64);
    auto table = std::make_unique<std::array<uint32_t, 1u << HASH_BITS>>();
    for (size_t at = 0; at < in.size(); at += BLOCK_SIZE)
        encode_block(in.subspan(at, std::min(BLOCK_SIZE, in.size() - at)), *table, out);
    put_le32(out, END_MAGIC);
}

}  // namespace codecs::lzfse

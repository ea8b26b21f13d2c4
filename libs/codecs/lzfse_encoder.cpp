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
#include "codecs/lzfse_format.hpp"
#include "codecs/match_length.hpp"

namespace codecs::lzfse {

namespace {

// Matches stay inside their block, so each block decodes on its own.
constexpr size_t BLOCK_SIZE = 4 << 20;
constexpr size_t MAX_DISTANCE = 0xFFFF;  // the large-distance opcode's 16 bits
constexpr size_t MIN_MATCH = 4;
constexpr int HASH_BITS = 16;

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

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The hash of the four bytes at p (a match's minimum), read as the low bytes of a little-endian
// load. Five bytes found fewer matches on text, and each miss costs a probe.
uint32_t hash_of(const uint8_t* p) { return uint32_t(((load64(p) << 32) * 0xCF1BBCDCBBull) >> (64 - HASH_BITS)); }


// The match length a distance opcode can carry beside L literals: its three M bits hold 3..10, but
// the codes those would share with other opcodes are taken for L = 1..3.
constexpr size_t fused_match_max(size_t literals) {
    constexpr std::array<size_t, 4> MAX = {10, 8, 6, 4};
    return MAX[literals];
}

// Writes opcodes through a raw cursor into room the caller has made: the bound below holds for
// any block, so no write checks capacity.
class LzvnWriter {
public:
    explicit LzvnWriter(uint8_t* at) : at_(at) {}

    uint8_t* position() const { return at_; }

    void literals(const uint8_t* p, size_t n) {
        while (n) {
            const size_t run = std::min(n, MAX_LITERAL_RUN);
            if (run < 16) *at_++ = uint8_t(0xE0 | run);
            else {
                *at_++ = 0xE0;
                *at_++ = uint8_t(run - 16);
            }
            std::memcpy(at_, p, run);
            at_ += run;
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
            *at_++ = uint8_t(n_lit << 6 | (first - 3) << 3 | 6);
        } else if (distance < SMALL_DISTANCE_LIMIT) {
            first = std::min(length, fused_match_max(n_lit));
            *at_++ = uint8_t(n_lit << 6 | (first - 3) << 3 | distance >> 8);
            *at_++ = uint8_t(distance);
        } else if (distance < MEDIUM_DISTANCE_LIMIT) {
            first = std::min(length, MEDIUM_MATCH_MAX);
            const size_t m = first - 3;
            *at_++ = uint8_t(0xA0 | n_lit << 3 | m >> 2);
            const uint16_t w = uint16_t(distance << 2 | (m & 3));
            *at_++ = uint8_t(w);
            *at_++ = uint8_t(w >> 8);
        } else {
            first = std::min(length, fused_match_max(n_lit));
            *at_++ = uint8_t(n_lit << 6 | (first - 3) << 3 | 7);
            *at_++ = uint8_t(distance);
            *at_++ = uint8_t(distance >> 8);
        }
        // Up to three bytes: copy four, the spare one is overwritten next.
        std::memcpy(at_, lit, 4);
        at_ += n_lit;
        previous_ = distance;
        for (size_t rest = length - first; rest;) {
            const size_t run = std::min(rest, MAX_MATCH_RUN);
            if (run < 16) *at_++ = uint8_t(0xF0 | run);
            else {
                *at_++ = 0xF0;
                *at_++ = uint8_t(run - 16);
            }
            rest -= run;
        }
    }

    void end() {
        static constexpr std::array<uint8_t, 8> END_OF_BLOCK = {0x06, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(at_, END_OF_BLOCK.data(), END_OF_BLOCK.size());
        at_ += END_OF_BLOCK.size();
    }

private:
    uint8_t* at_;
    size_t previous_ = 0;  // no distance yet: the block's first match names its own
};

// The most a block of n bytes takes: its header and end opcode, and the bytes themselves plus
// their opcodes. A match never takes more bytes than it covers and saves at least one, so the worst
// is 16 literals (a 2-byte opcode) then a 4-byte match (3 bytes): 21 bytes for 20. The 4-byte copy
// of a match's fused literals may write one byte past, inside the slack.
size_t block_bound(size_t n) { return 12 + 8 + n + n / 16 + 8; }

// Encodes one block at `at`, which has block_bound(block.size()) bytes of room; gives the end of
// what it wrote.
uint8_t* encode_block(std::span<const uint8_t> block, std::array<uint32_t, 1u << HASH_BITS>& table, uint8_t* at) {
    const uint8_t* base = block.data();
    const size_t n = block.size();
    LzvnWriter writer(at + 12);
    // Positions are stored as they are: an empty slot says 0, and a probe of position 0 is checked
    // like any other candidate (it is a real earlier position once pos > 0).
    table.fill(0);
    size_t anchor = 0;  // first literal not yet written
    size_t pos = 0;
    size_t misses = 0;  // unmatched probes since the last match: the step grows over incompressible data
    // Hashing reads 8 bytes, so the last 7 bytes of a block start no match (they may end one).
    const size_t last = n >= 8 ? n - 8 : 0;
    while (n >= 8 && pos <= last) {
        const uint64_t here = load64(base + pos);
        const uint32_t h = hash_of(base + pos);
        const size_t candidate = table[h];
        table[h] = uint32_t(pos);
        // One test for "earlier, within reach and four bytes equal": distance - 1 wraps for the
        // candidate at pos itself.
        if ((pos - candidate - 1 < MAX_DISTANCE) & (load32(base + candidate) == uint32_t(here))) {
            size_t from = candidate;
            size_t start = pos;
            // Take back literals that extend the match backwards.
            while (start > anchor && from > 0 && base[start - 1] == base[from - 1]) {
                --start;
                --from;
            }
            const size_t length = (pos - start) + MIN_MATCH +
                                  codecs::match_length(base + pos + MIN_MATCH, base + candidate + MIN_MATCH,
                                                       n - pos - MIN_MATCH);
            writer.match(base + anchor, start - anchor, start - from, length);
            const size_t end = start + length;
            // Index a few positions inside the match so that the next repeat is found.
            for (size_t p = pos + 1; p < end && p <= last; p += 3) table[hash_of(base + p)] = uint32_t(p);
            pos = anchor = end;
            misses = 0;
            continue;
        }
        pos += 1 + (misses++ >> 5);
    }
    writer.literals(base + anchor, n - anchor);
    writer.end();
    uint8_t* end = writer.position();
    set_le32(at, LZVN_MAGIC);
    set_le32(at + 4, uint32_t(n));
    set_le32(at + 8, uint32_t(end - at - 12));
    return end;
}

}  // namespace

size_t encoded_bound(size_t n) {
    size_t bound = 4;
    for (size_t at = 0; at < n; at += BLOCK_SIZE) bound += block_bound(std::min(BLOCK_SIZE, n - at));
    return bound;
}

std::vector<uint8_t> encode(std::span<const uint8_t> in) {
    std::vector<uint8_t> out(encoded_bound(in.size()));
    out.resize(encode_to(in, out));
    return out;
}

size_t encode_to(std::span<const uint8_t> in, std::span<uint8_t> out) {
    uint8_t* at = out.data();
    // One table per thread, kept: a fresh 256 KiB each call would be faulted in again and again by
    // callers encoding block after block on pool threads.
    thread_local auto table = std::make_unique<std::array<uint32_t, 1u << HASH_BITS>>();
    for (size_t from = 0; from < in.size(); from += BLOCK_SIZE)
        at = encode_block(in.subspan(from, std::min(BLOCK_SIZE, in.size() - from)), *table, at);
    set_le32(at, END_MAGIC);
    return size_t(at + 4 - out.data());
}

}  // namespace codecs::lzfse

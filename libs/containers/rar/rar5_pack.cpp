#include "containers/rar/rar5_pack.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/match_length.hpp"
#include "containers/rar/rar5_format.hpp"

namespace containers::rar {

namespace {

// The longest match the length slots express (slot 43 with every extra bit set). Distances beyond
// 0x100, 0x2000 and 0x40000 add one each on decoding, so a match always codes at most this much.
constexpr uint32_t MAX_MATCH = 0x1001;
// Matching at a position looks at most this far ahead; the buffer keeps it filled until the input ends.
constexpr uint64_t LOOKAHEAD = MAX_MATCH + 8;
// A block ends after this many tokens or input bytes: tables follow the data's changing statistics.
// Some decoders fill their window with a whole block before writing it out, so a block also covers
// at most half the window.
constexpr size_t BLOCK_TOKENS = 1 << 17;
constexpr uint64_t BLOCK_INPUT = 1 << 21;
constexpr uint64_t MIN_CHUNK = 1 << 20;
// How many positions ahead the bucket finder asks for its buckets.
constexpr uint64_t PREFETCH_AHEAD = 8;
// The most bytes passed over unsearched at once: data that turns compressible again after a long
// incompressible stretch is found again within this many bytes.
constexpr uint64_t MAX_SKIP = 64;

struct Effort {
    uint32_t ways;          // candidates a bucket keeps (the bucket finder); 0 walks hash chains
    uint32_t chain;         // candidates tried per position on a hash chain
    uint32_t nice;          // a match this long ends the search
    bool lazy;              // look one position ahead before taking a match
    uint32_t insert_limit;  // positions of a match entered into the match finder
    unsigned skip_shift;    // after 2^skip_shift searches without a match, one more byte goes
                            // unsearched per search
    int literal_bits;       // the rough cost of a literal that matches are weighed against
};

// Methods 1 to 4 keep a fixed number of recent positions per hash bucket, searched newest first, each
// with eight more bits of its hash: a search costs one miss for the bucket, and the window is read
// only for candidates whose check bits agree, where a chain costs two misses per candidate (on random
// data, every one of them a false candidate). The default method 4 keeps 32: on text a chain of 64
// gained well under 1% for five to eight times the time. Only the best method walks long chains.
Effort effort_for(uint8_t method) {
    switch (method) {
        case 1: return {4, 0, 24, false, 4, 4, 6};
        case 2: return {8, 0, 32, false, 16, 5, 6};
        case 3: return {16, 0, 96, true, MAX_MATCH, 6, 6};
        case 4: return {32, 0, 192, true, MAX_MATCH, 7, 5};
        default: return {0, 256, 512, true, MAX_MATCH, 8, 5};
    }
}

unsigned hash_bits_for(uint64_t window) {
    unsigned bits = unsigned(std::bit_width(window)) - 1;
    return std::clamp(bits, 15u, 20u);
}

// Buckets for the bucket finder: about one kept position per four window bytes, at least 4,096.
unsigned bucket_bits_for(uint64_t window, uint32_t ways) {
    const unsigned window_bits = unsigned(std::bit_width(window)) - 1;
    const unsigned way_bits = unsigned(std::bit_width(ways)) - 1;
    return std::clamp(window_bits - std::min(window_bits, way_bits + 2), 12u, 22u);
}

// A bucket's 32-bit words: a ring of `ways` positions, their `ways` check bytes, and the ring's
// slot of the newest position.
size_t bucket_words(uint32_t ways) { return ways + ways / 4 + 1; }

// 32-bit words of the finder's tables: the chain finder's heads and its ring over the window, or
// the buckets.
uint64_t finder_words(const Effort& e, uint64_t window) {
    if (e.ways) return uint64_t(bucket_words(e.ways)) << bucket_bits_for(window, e.ways);
    return (uint64_t(1) << hash_bits_for(window)) + window;
}

uint64_t chunk_for(uint64_t window) { return std::max<uint64_t>(window / 4, MIN_CHUNK); }

struct Token {
    uint8_t kind;   // LITERAL, MATCH, REPEAT (value = history slot)
    uint8_t value;  // the literal byte or the history slot
    uint16_t length;
    uint64_t distance;
};
// The format's symbol 257 (the last length again at the last distance) is never written: decoders
// in use disagree on the length it repeats.
enum : uint8_t { LITERAL, MATCH, REPEAT };

// The bonus the decoder adds to a new match's length for its distance.
unsigned distance_bonus(uint64_t d) { return unsigned(d > 0x100) + unsigned(d > 0x2000) + unsigned(d > 0x40000); }

struct Slot {
    unsigned slot;
    unsigned bits;
    uint64_t extra;
};

// Length slots of the main and repeat tables, for a coded length of at least 2.
Slot length_slot(uint32_t length) {
    uint32_t v = length - 2;
    if (v < 8) return {v, 0, 0};
    unsigned bits = unsigned(std::bit_width(v)) - 3;
    return {(bits + 1) * 4 + ((v >> bits) & 3), bits, v & ((1u << bits) - 1)};
}

Slot distance_slot(uint64_t distance) {
    uint64_t v = distance - 1;
    if (v < 4) return {unsigned(v), 0, 0};
    unsigned bits = unsigned(std::bit_width(v)) - 2;
    return {2 * (bits + 1) + unsigned((v >> bits) & 1), bits, v & ((uint64_t(1) << bits) - 1)};
}

// Rough bit costs for choosing between literals, new matches and repeats.
int match_value(uint32_t length, uint64_t distance, int literal_bits) {
    return int(length) * literal_bits -
           int(13 + length_slot(length - distance_bonus(distance)).bits + distance_slot(distance).bits);
}
int repeat_value(uint32_t length, int literal_bits) {
    return int(length) * literal_bits - int(9 + length_slot(length).bits);
}

// MSB-first bits into bytes.
class BitWriter {
public:
    void put(uint64_t value, unsigned bits) {
        while (bits > 32) {
            put32(uint32_t(value >> (bits - 32)), 32);
            bits -= 32;
        }
        put32(uint32_t(value), bits);
    }
    void finish() {
        if (fill_) {
            out_.push_back(uint8_t(acc_ >> 56));
            acc_ = 0;
            fill_ = 0;
        }
    }
    uint64_t bit_count() const { return uint64_t(out_.size()) * 8 + fill_; }
    std::vector<uint8_t>& bytes() { return out_; }
    void clear() {
        out_.clear();
        acc_ = 0;
        fill_ = 0;
    }

private:
    void put32(uint32_t value, unsigned bits) {
        if (bits == 0) return;
        uint64_t v = uint64_t(value) & ((uint64_t(1) << bits) - 1);
        acc_ |= v << (64 - fill_ - bits);
        fill_ += bits;
        while (fill_ >= 8) {
            out_.push_back(uint8_t(acc_ >> 56));
            acc_ <<= 8;
            fill_ -= 8;
        }
    }
    std::vector<uint8_t> out_;
    uint64_t acc_ = 0;
    unsigned fill_ = 0;
};

// Code lengths of at most max_bits for the frequencies. A table in use always gets at least two
// codes, so that every code is complete; an unused table gets no codes at all.
void build_lengths(std::span<const uint32_t> freq, std::span<uint8_t> lengths, unsigned max_bits) {
    std::fill(lengths.begin(), lengths.end(), 0);
    std::vector<uint32_t> f(freq.begin(), freq.end());
    std::vector<uint16_t> used;
    for (size_t i = 0; i < f.size(); ++i)
        if (f[i]) used.push_back(uint16_t(i));
    if (used.empty()) return;
    if (used.size() == 1) {
        lengths[used[0]] = 1;
        lengths[used[0] == 0 ? 1 : 0] = 1;
        return;
    }
    for (;;) {
        // Two-queue Huffman construction over the leaves sorted by frequency.
        std::vector<uint16_t> order = used;
        std::stable_sort(order.begin(), order.end(), [&](uint16_t a, uint16_t b) { return f[a] < f[b]; });
        const size_t n = order.size();
        std::vector<uint64_t> weight(2 * n);
        std::vector<uint32_t> parent(2 * n, 0);
        for (size_t i = 0; i < n; ++i) weight[i] = f[order[i]];
        size_t leaf = 0, inner = n, next = n;
        auto take = [&]() {
            if (leaf < n && (inner >= next || weight[leaf] <= weight[inner])) return leaf++;
            return inner++;
        };
        while (next < 2 * n - 1) {
            size_t a = take(), b = take();
            weight[next] = weight[a] + weight[b];
            parent[a] = parent[b] = uint32_t(next);
            ++next;
        }
        std::vector<uint8_t> depth(2 * n, 0);
        unsigned longest = 0;
        for (size_t i = 2 * n - 2; i-- > 0;) {
            depth[i] = uint8_t(depth[parent[i]] + 1);
            if (i < n) longest = std::max<unsigned>(longest, depth[i]);
        }
        if (longest <= max_bits) {
            for (size_t i = 0; i < n; ++i) lengths[order[i]] = depth[i];
            return;
        }
        // Too deep: flatten the distribution and build again.
        for (uint16_t s : used) f[s] = (f[s] >> 1) | 1;
    }
}

// Canonical codes for the lengths: by length, then by symbol.
void assign_codes(std::span<const uint8_t> lengths, std::span<uint16_t> codes) {
    std::array<uint32_t, format::MAX_CODE_LEN + 2> count{}, next{};
    for (uint8_t l : lengths) count[l]++;
    count[0] = 0;
    uint32_t code = 0;
    for (unsigned l = 1; l <= format::MAX_CODE_LEN; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = uint16_t(next[lengths[s]]++);
}

struct Table {
    std::vector<uint32_t> freq;
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> codes;
    explicit Table(size_t n) : freq(n), lengths(n), codes(n) {}
    void reset() { std::fill(freq.begin(), freq.end(), 0); }
    void build() {
        build_lengths(freq, lengths, format::MAX_CODE_LEN);
        assign_codes(lengths, codes);
    }
    void put(BitWriter& bw, unsigned symbol) const { bw.put(codes[symbol], lengths[symbol]); }
};

struct Choice {
    uint8_t kind = LITERAL;
    uint8_t slot = 0;
    uint32_t length = 0;
    uint64_t distance = 0;
    int value = 0;  // bits saved over literals; a literal is 0
};

}  // namespace

uint64_t packer_memory(const PackConfig& config) {
    const uint64_t w = config.window;
    return w + chunk_for(w) + 4 * finder_words(effort_for(config.method), w) + BLOCK_TOKENS * sizeof(Token) +
           (BLOCK_TOKENS * 8);
}

struct Packer::State {
    PackConfig config;
    Effort effort;
    uint64_t window;
    uint64_t capacity;
    std::vector<uint8_t> buf;
    uint64_t base = 0;          // stream position of buf[0]
    uint64_t pos = 0;           // next position to code
    uint64_t end = 0;           // end of the buffered input
    uint64_t inserted = 0;      // positions below this have been offered to the match finder
    uint64_t record_start = 0;  // stream position of the record's first byte
    uint64_t misses = 0;        // searches without a match since the last match
    bool eof = false;

    // Stored positions are position - table_base + 1; 0 is none.
    unsigned hash_bits;
    std::vector<uint32_t> head;     // the chain finder: the newest position of each hash
    std::vector<uint32_t> prev;     // ... and a ring over the window of the one before
    std::vector<uint32_t> buckets;  // the bucket finder: a ring of `effort.ways` positions a bucket
    uint64_t table_base = 0;

    std::array<uint64_t, 4> history{};

    std::vector<Token> tokens;
    uint64_t block_input = 0;
    Table main{format::NC}, dist, low{format::LDC}, rep{format::RC}, bc{format::BC};
    BitWriter bw;

    explicit State(const PackConfig& c)
        : config(c),
          effort(effort_for(c.method)),
          window(c.window),
          capacity(c.window + chunk_for(c.window)),
          hash_bits(effort.ways ? bucket_bits_for(c.window, effort.ways) : hash_bits_for(c.window)),
          dist(c.extended ? format::DC7 : format::DC5) {
        tokens.reserve(BLOCK_TOKENS);
    }

    const uint8_t* at(uint64_t p) const { return buf.data() + (p - base); }
    // Chains hash the four bytes a match needs at least.
    uint32_t hash(uint64_t p) const { return (codecs::le32(at(p)) * 2654435761u) >> (32 - hash_bits); }

    // Buckets hash five bytes, so that the few places a bucket keeps go to longer matches; the bits
    // below the bucket's number are its check byte. Reads eight bytes at p.
    struct BucketKey {
        uint32_t* positions;
        uint8_t* checks;
        uint32_t* newest;
        uint8_t check;
    };
    BucketKey bucket_key(uint64_t p) {
        const uint64_t h = (codecs::le64(at(p)) << 24) * 0x9E3779B97F4A7C15ull;
        uint32_t* b = buckets.data() + size_t(h >> (64 - hash_bits)) * bucket_words(effort.ways);
        return {b, reinterpret_cast<uint8_t*>(b + effort.ways), b + effort.ways + effort.ways / 4,
                uint8_t(h >> (56 - hash_bits))};
    }

    void rebase_tables() {
        const uint64_t keep = pos > window ? pos - window : 0;
        const uint64_t delta = keep - std::min(keep, table_base);
        auto shift = [&](uint32_t& e) { e = e > delta ? uint32_t(e - delta) : 0; };
        for (auto& e : head) shift(e);
        for (auto& e : prev) shift(e);
        const size_t words = bucket_words(effort.ways);
        for (size_t b = 0; b < buckets.size(); b += words)
            for (size_t i = 0; i < effort.ways; ++i) shift(buckets[b + i]);
        table_base += delta;
    }

    // The tables are made on the first insertion: a record of a few bytes never pays for them.
    void insert(uint64_t p) {
        if (p - table_base + 1 >= 0xF0000000u) rebase_tables();
        const uint32_t entry = uint32_t(p - table_base + 1);
        if (effort.ways) {
            if (buckets.empty()) buckets.assign(bucket_words(effort.ways) << hash_bits, 0);
            // The search and insertion a few positions on will want that bucket: most of the
            // finder's time is otherwise spent waiting for it.
            if (p + PREFETCH_AHEAD + 8 <= end) __builtin_prefetch(bucket_key(p + PREFETCH_AHEAD).positions, 1);
            // The newest position takes the oldest one's slot: searches walk the ring from the
            // newest on, so an insertion moves nothing.
            const BucketKey k = bucket_key(p);
            const uint32_t slot = (*k.newest - 1) & (effort.ways - 1);
            k.positions[slot] = entry;
            k.checks[slot] = k.check;
            *k.newest = slot;
            return;
        }
        if (head.empty()) {
            head.assign(size_t(1) << hash_bits, 0);
            prev.assign(size_t(window), 0);
        }
        uint32_t& h = head[hash(p)];
        prev[size_t(p & (window - 1))] = h;
        h = entry;
    }

    void insert_upto(uint64_t q) {
        for (; inserted < q; ++inserted)
            if (inserted + 8 <= end) insert(inserted);
    }

    Result<void> fill(codecs::io::Reader& in, const std::function<void(std::span<const uint8_t>)>& seen) {
        if (end - base == buf.size()) {
            if (buf.size() < capacity) {
                buf.resize(size_t(std::min<uint64_t>(capacity, std::max<uint64_t>(buf.size() * 2, 1 << 16))));
            } else {
                const uint64_t keep = std::max(base, pos > window ? pos - window : 0);
                const uint64_t shift = keep - base;
                std::memmove(buf.data(), buf.data() + shift, size_t(end - keep));
                base = keep;
            }
        }
        std::span<uint8_t> room(buf.data() + (end - base), size_t(buf.size() - (end - base)));
        for (;;) {
            auto n = in.read(room);
            if (!n) return fail(Error::io(n.error()));
            if (*n == 0) {
                eof = true;
                return {};
            }
            seen(room.first(*n));
            end += *n;
            return {};
        }
    }

    // The end of what parse() codes: a record's last byte is left for its closing block.
    uint64_t parse_end() const { return eof && end > record_start ? end - 1 : end; }

    Choice best_at(uint64_t p) {
        Choice best;
        const uint64_t avail = parse_end() - p;
        // No match crosses a multiple of the window size: one decoder in use writes its window out
        // only there, and a copy across that point overwrites bytes it has not written yet.
        const size_t limit = size_t(std::min<uint64_t>({avail, MAX_MATCH, window - (p & (window - 1))}));
        if (limit < 2) return best;
        const uint8_t* cur = at(p);
        for (unsigned i = 0; i < 4; ++i) {
            const uint64_t d = history[i];
            if (d == 0 || d > p || d >= window) continue;
            size_t l = codecs::match_length(cur, cur - d, limit);
            if (l < 2) continue;
            const int v = repeat_value(uint32_t(l), effort.literal_bits);
            if (v > best.value) best = {REPEAT, uint8_t(i), uint32_t(l), d, v};
        }
        if (limit < 4 || best.length >= effort.nice || p + 8 > end || (effort.ways ? buckets.empty() : head.empty()))
            return best;
        size_t longest = std::max<size_t>(best.length, 3);
        // Weighs the candidate at stream position c; false once the search should end.
        auto consider = [&](uint64_t c) {
            if (c >= p) return false;
            const uint64_t d = p - c;
            if (d >= window || longest >= limit) return false;
            const uint8_t* m = cur - d;
            if (m[longest] == cur[longest] && codecs::le32(m) == codecs::le32(cur)) {
                size_t l = codecs::match_length(cur, m, limit);
                if (l > longest && l - distance_bonus(d) >= 2) {
                    int v = match_value(uint32_t(l), d, effort.literal_bits);
                    if (v > best.value) {
                        best = {MATCH, 0, uint32_t(l), d, v};
                        longest = l;
                        if (l >= effort.nice || l == limit) return false;
                    }
                }
            }
            return true;
        };
        if (effort.ways) {
            const BucketKey k = bucket_key(p);
            for (uint32_t i = 0; i < effort.ways; ++i) {
                const uint32_t slot = (*k.newest + i) & (effort.ways - 1);
                if (k.positions[slot] == 0) break;
                if (k.checks[slot] == k.check && !consider(table_base + k.positions[slot] - 1)) break;
            }
            return best;
        }
        uint32_t candidate = head[hash(p)];
        for (uint32_t tries = effort.chain; candidate != 0 && tries > 0; --tries) {
            const uint64_t c = table_base + candidate - 1;
            if (!consider(c)) break;
            candidate = prev[size_t(c & (window - 1))];
        }
        return best;
    }

    void take(const Choice& c) {
        switch (c.kind) {
            case MATCH: history = {c.distance, history[0], history[1], history[2]}; break;
            case REPEAT:
                for (size_t i = c.slot; i > 0; --i) history[i] = history[i - 1];
                history[0] = c.distance;
                break;
            default: break;
        }
        tokens.push_back({c.kind, c.slot, uint16_t(c.length), c.distance});
    }

    // Codes positions while enough lookahead is buffered (all of them once the input has ended).
    void parse() {
        const uint64_t stop_at = parse_end();
        while (pos < stop_at && (eof || end - pos >= LOOKAHEAD) && !block_full()) {
            insert_upto(pos);
            Choice c = best_at(pos);
            if (effort.lazy && c.value > 0 && c.length < effort.nice) {
                while (pos + 1 < stop_at && (eof || end - pos - 1 >= LOOKAHEAD)) {
                    insert_upto(pos + 1);
                    Choice next = best_at(pos + 1);
                    if (next.value <= c.value + effort.literal_bits / 2) break;
                    tokens.push_back({LITERAL, *at(pos), 1, 0});
                    ++pos;
                    ++block_input;
                    c = next;
                }
            }
            if (c.value <= 0) {
                // Incompressible data is coded as literals mostly without looking at it: searches
                // that keep failing let ever more bytes pass unsearched and not entered.
                ++misses;
                uint64_t step = std::min<uint64_t>(1 + (misses >> effort.skip_shift), MAX_SKIP);
                step = std::min({step, stop_at - pos, block_room()});
                insert_upto(pos + 1);
                for (uint64_t i = 0; i < step; ++i) tokens.push_back({LITERAL, at(pos)[i], 1, 0});
                pos += step;
                block_input += step;
                inserted = std::max(inserted, pos);
            } else {
                misses = 0;
                take(c);
                const uint64_t stop = pos + c.length;
                insert_upto(std::min<uint64_t>(pos + std::min(c.length, effort.insert_limit), stop));
                inserted = std::max(inserted, stop);
                pos = stop;
                block_input += c.length;
            }
        }
    }

    // Input bytes the block may still take.
    uint64_t block_room() const { return std::min<uint64_t>(BLOCK_INPUT, window / 2) - block_input; }
    bool block_full() const { return tokens.size() >= BLOCK_TOKENS || block_room() == 0; }

    // A coded block waits here until the next one shows whether it is the record's last.
    std::vector<uint8_t> pending;
    uint64_t pending_bits = 0;
    bool has_pending = false;

    void encode_block();
    Result<void> write_pending(codecs::io::Writer& out, bool last);
};

void Packer::State::encode_block() {
    main.reset();
    dist.reset();
    low.reset();
    rep.reset();
    bc.reset();
    for (const Token& t : tokens) {
        switch (t.kind) {
            case LITERAL: main.freq[t.value]++; break;
            case REPEAT:
                main.freq[258 + t.value]++;
                rep.freq[length_slot(t.length).slot]++;
                break;
            case MATCH: {
                main.freq[262 + length_slot(t.length - distance_bonus(t.distance)).slot]++;
                Slot d = distance_slot(t.distance);
                dist.freq[d.slot]++;
                if (d.bits >= 4) low.freq[d.extra & 15]++;
                break;
            }
        }
    }
    main.build();
    dist.build();
    low.build();
    rep.build();

    // The four tables' lengths as one list, run-length coded with the bit-length code's symbols.
    std::vector<uint8_t> all;
    for (const Table* t : {&main, &dist, &low, &rep}) all.insert(all.end(), t->lengths.begin(), t->lengths.end());
    struct Run {
        uint8_t symbol;
        uint8_t extra;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < all.size();) {
        const uint8_t v = all[i];
        size_t n = 1;
        while (i + n < all.size() && all[i + n] == v) ++n;
        size_t left = n;
        if (v != 0) {
            runs.push_back({v, 0});
            --left;
        }
        while (left >= 3) {
            // A run never leaves one or two lengths behind, which would go out as single codes.
            size_t k = std::min<size_t>(left, 138);
            if (left > k && left - k < 3) k = left - 3;
            if (k >= 11) runs.push_back({uint8_t(v ? 17 : 19), uint8_t(k - 11)});
            else runs.push_back({uint8_t(v ? 16 : 18), uint8_t(k - 3)});
            left -= k;
        }
        for (; left > 0; --left) runs.push_back({v, 0});
        i += n;
    }
    for (const Run& r : runs) bc.freq[r.symbol]++;
    bc.build();

    bw.clear();
    for (size_t i = 0; i < format::BC;) {
        const uint8_t l = bc.lengths[i];
        if (l == 0) {
            size_t z = 1;
            while (i + z < format::BC && bc.lengths[i + z] == 0 && z < 17) ++z;
            if (z >= 3) {
                bw.put(15, 4);
                bw.put(z - 2, 4);
                i += z;
                continue;
            }
        }
        bw.put(l, 4);
        if (l == 15) bw.put(0, 4);
        ++i;
    }
    for (const Run& r : runs) {
        bc.put(bw, r.symbol);
        if (r.symbol == 16 || r.symbol == 18) bw.put(r.extra, 3);
        else if (r.symbol == 17 || r.symbol == 19) bw.put(r.extra, 7);
    }
    for (const Token& t : tokens) {
        switch (t.kind) {
            case LITERAL: main.put(bw, t.value); break;
            case REPEAT: {
                main.put(bw, 258 + t.value);
                Slot l = length_slot(t.length);
                rep.put(bw, l.slot);
                bw.put(l.extra, l.bits);
                break;
            }
            case MATCH: {
                Slot l = length_slot(t.length - distance_bonus(t.distance));
                main.put(bw, 262 + l.slot);
                bw.put(l.extra, l.bits);
                Slot d = distance_slot(t.distance);
                dist.put(bw, d.slot);
                if (d.bits >= 4) {
                    bw.put(d.extra >> 4, d.bits - 4);
                    low.put(bw, unsigned(d.extra & 15));
                } else {
                    bw.put(d.extra, d.bits);
                }
                break;
            }
        }
    }
    pending_bits = bw.bit_count();
    bw.finish();
    pending.swap(bw.bytes());
    has_pending = true;
    tokens.clear();
    block_input = 0;
}

Result<void> Packer::State::write_pending(codecs::io::Writer& out, bool last) {
    const uint64_t bits = pending_bits;
    const auto& data = pending;
    const uint32_t size = uint32_t(data.size());
    const unsigned size_bytes = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
    const unsigned last_bits = unsigned((bits + 7) % 8) + 1;  // bits used in the final byte
    uint8_t header[5];
    header[0] = uint8_t(0x80 | (last ? 0x40 : 0) | ((size_bytes - 1) << 3) | (last_bits - 1));
    uint8_t check = 0x5A ^ header[0];
    for (unsigned i = 0; i < size_bytes; ++i) {
        header[2 + i] = uint8_t(size >> (8 * i));
        check ^= header[2 + i];
    }
    header[1] = check;
    if (auto w = out.write(std::span<const uint8_t>(header, 2 + size_bytes)); !w) return fail(Error::io(w.error()));
    if (auto w = out.write(data); !w) return fail(Error::io(w.error()));
    has_pending = false;
    return {};
}

Packer::Packer(const PackConfig& config) : s_(std::make_unique<State>(config)) {}
Packer::~Packer() = default;

Result<uint64_t> Packer::pack(codecs::io::Reader& in, codecs::io::Writer& out,
                              const std::function<void(std::span<const uint8_t>)>& seen) {
    State& s = *s_;
    const uint64_t start = s.end;
    s.record_start = start;
    s.eof = false;
    for (;;) {
        if (!s.eof && s.end - s.pos < LOOKAHEAD) {
            if (auto r = s.fill(in, seen); !r) return fail(r.error());
            continue;
        }
        s.parse();
        if (s.block_full()) {
            if (s.has_pending)
                if (auto r = s.write_pending(out, false); !r) return fail(r.error());
            s.encode_block();
        }
        if (s.eof && s.pos == s.parse_end()) break;
    }
    if (!s.tokens.empty()) {
        if (s.has_pending)
            if (auto r = s.write_pending(out, false); !r) return fail(r.error());
        s.encode_block();
    }
    if (s.end > start) {
        // A record ends with a block of its last byte alone, coded as a literal with a one-bit
        // code. One decoder in use peeks as many bits as its table's longest code (up to ten)
        // before every code it reads and fails where the record's data ends sooner, even when the
        // code itself is shorter; every code read before this block has at least this block's
        // header after it, and this block's own reads (the table's nibbles, a run's plain bits,
        // one-bit codes) are never shorter than their peeks. The last block has to give output:
        // another decoder reads one more block after a block that gives none. No byte is added, so
        // a solid stream's window is unchanged.
        if (s.has_pending)
            if (auto r = s.write_pending(out, false); !r) return fail(r.error());
        s.tokens.push_back({LITERAL, *s.at(s.pos), 1, 0});
        ++s.pos;
        s.encode_block();
    } else if (!s.has_pending) {
        s.encode_block();
    }
    if (auto r = s.write_pending(out, true); !r) return fail(r.error());
    return s.end - start;
}

}  // namespace containers::rar

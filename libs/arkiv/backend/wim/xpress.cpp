#include "arkiv/backend/wim/xpress.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <utility>

#include "codecs/bytes.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace arkiv::backend::wim {

namespace {

constexpr size_t SYMBOLS = 512;
constexpr size_t TABLE_BYTES = SYMBOLS / 2;
constexpr unsigned MAX_CODE_LENGTH = 15;
constexpr uint32_t KRAFT_TOTAL = 1u << MAX_CODE_LENGTH;
constexpr size_t HASH_SIZE = 4096;
constexpr size_t MAX_CANDIDATES = 32;
constexpr size_t MIN_MATCH = 3;
// Symbol 256 (a match of length 3 at distance 1) written once after the last token. Decoders that
// stop at the chunk's known length never read it, but strict ones insist on it, with every input
// byte used and only zero bits after it.
constexpr uint32_t END_OF_DATA = 256;

// A literal has length 0 and its byte in `value`; a match has its length and distance.
struct Token {
    uint32_t length;
    uint32_t value;
};

unsigned distance_bits(uint32_t distance) { return unsigned(std::bit_width(distance)) - 1; }

uint32_t symbol_of(const Token& t) {
    if (t.length == 0) return t.value;
    return 256 + 16 * distance_bits(t.value) + std::min<uint32_t>(t.length - MIN_MATCH, 15);
}

// How far the bytes at a and b agree, at most limit; reads never pass a + limit or b + limit.
size_t common_length(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (const uint64_t diff = x ^ y; diff != 0)
            return n + size_t(std::endian::native == std::endian::little ? std::countr_zero(diff)
                                                                         : std::countl_zero(diff)) /
                           8;
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Every position entered into a hash bucket, newest last. The search looks at no more than a
// bucket's 32 newest entries, so each bucket keeps just those in a ring: walking them reads one
// contiguous row instead of following a chain one dependent load at a time. An entry holds the
// position in its low 16 bits and its first two bytes above them: with the hash those fix the third
// byte, so equal entries' tags mean equal three-byte prefixes without reading the data.
struct Buckets {
    std::array<uint32_t, HASH_SIZE> count;
    std::array<std::array<uint32_t, MAX_CANDIDATES>, HASH_SIZE> ring;
};

// The greedy parse: at each position the longest match among the 32 nearest earlier positions that
// share the three-byte hash, the nearest winning ties; a match reaching the end of the chunk stops
// the search at once. (Inside one chunk every distance is below 32768, so none is too far.)
class MatchFinder {
public:
    explicit MatchFinder(std::span<const uint8_t> data) : data_(data), buckets_(thread_buckets()) {
        buckets_.count.fill(0);
    }

    // Fills tokens (emptied first) with the parse of the chunk.
    void parse(std::vector<Token>& tokens) {
        tokens.clear();
        tokens.reserve(data_.size());
        const size_t size = data_.size();
        size_t pos = 0;
        while (pos < size) {
            if (pos + MIN_MATCH > size) {
                tokens.push_back({0, data_[pos++]});
                continue;
            }
            const size_t h = hash(pos);
            const Token best = longest_match(pos, h);
            insert(pos, h);
            if (best.length == 0) {
                tokens.push_back({0, data_[pos++]});
                continue;
            }
            tokens.push_back(best);
            const size_t end = pos + best.length;
            for (size_t p = pos + 1; p < end && p + MIN_MATCH <= size; ++p) insert(p, hash(p));
            pos = end;
        }
    }

private:
    static Buckets& thread_buckets() {
        thread_local std::unique_ptr<Buckets> buckets = std::make_unique<Buckets>();
        return *buckets;
    }

    size_t hash(size_t pos) const {
        const uint8_t* p = data_.data() + pos;
        return (size_t(p[0] & 0x0F) << 8) ^ (size_t(p[1]) << 4) ^ p[2];
    }

    uint32_t tag(size_t pos) const { return uint32_t(data_[pos]) << 24 | uint32_t(data_[pos + 1]) << 16; }

    void insert(size_t pos, size_t h) {
        buckets_.ring[h][buckets_.count[h] % MAX_CANDIDATES] = tag(pos) | uint32_t(pos);
        ++buckets_.count[h];
    }

    // Which of a bucket's 32 slots hold the wanted three-byte prefix: bit i for slot i. Most slots
    // hold other prefixes that share the hash, so sorting them out at once spares a mispredicted
    // branch per slot.
    static uint32_t matching_slots(const std::array<uint32_t, MAX_CANDIDATES>& ring, uint32_t wanted) {
#if defined(__SSE2__)
        const __m128i prefix = _mm_set1_epi32(int32_t(0xFFFF0000));
        const __m128i want = _mm_set1_epi32(int32_t(wanted));
        auto equal = [&](size_t at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring.data() + at));
            return _mm_cmpeq_epi32(_mm_and_si128(v, prefix), want);
        };
        uint32_t mask = 0;
        for (size_t at = 0; at < MAX_CANDIDATES; at += 16) {
            const __m128i low = _mm_packs_epi32(equal(at), equal(at + 4));
            const __m128i high = _mm_packs_epi32(equal(at + 8), equal(at + 12));
            mask |= uint32_t(_mm_movemask_epi8(_mm_packs_epi16(low, high))) << at;
        }
        return mask;
#else
        uint32_t mask = 0;
        for (size_t i = 0; i < MAX_CANDIDATES; ++i) mask |= uint32_t((ring[i] & 0xFFFF0000) == wanted) << i;
        return mask;
#endif
    }

    Token longest_match(size_t pos, size_t h) const {
        static_assert(MAX_CANDIDATES == 32, "the candidate set is one 32-bit mask");
        const uint8_t* here = data_.data() + pos;
        const size_t limit = data_.size() - pos;
        const uint32_t newest = buckets_.count[h];
        if (newest == 0) return {0, 0};
        const auto& ring = buckets_.ring[h];
        // Turned so that bit 31 is the newest entry's slot, bit 30 the one before and so on; a
        // bucket entered fewer than 32 times keeps only its bits from 32 - newest up.
        const unsigned turn = newest % MAX_CANDIDATES;
        uint32_t order = std::rotr(matching_slots(ring, tag(pos)), int(turn));
        if (newest < MAX_CANDIDATES) order &= ~0u << (MAX_CANDIDATES - newest);
        Token best{0, 0};
        while (order != 0) {
            const unsigned bit = 31 - unsigned(std::countl_zero(order));
            order &= ~(1u << bit);
            const size_t candidate = ring[(bit + turn) % MAX_CANDIDATES] & 0xFFFF;
            const uint8_t* there = data_.data() + candidate;
            // Only a longer match replaces the best, and a longer one agrees with it on the four
            // bytes up to the best's length (the best is at least three long, and shorter than limit).
            if (best.length != 0 && codecs::le32(there + best.length - 3) != codecs::le32(here + best.length - 3))
                continue;
            const size_t length = MIN_MATCH + common_length(there + MIN_MATCH, here + MIN_MATCH, limit - MIN_MATCH);
            if (length > best.length) best = {uint32_t(length), uint32_t(pos - candidate)};
            if (length == limit) break;
        }
        return best;
    }

    std::span<const uint8_t> data_;
    Buckets& buckets_;
};

using Lengths = XpressLengths;

// The used symbols of each code length, as bit sets over the symbols. Mending a cut code moves one
// symbol at a time and always wants the first or the last symbol of some length; scanning every
// symbol for each move made the mending cost more than the tree.
class LengthSets {
public:
    void add(uint32_t length, uint32_t symbol) { sets_[length][symbol / 64] |= uint64_t(1) << (symbol % 64); }
    void move(uint32_t from, uint32_t to, uint32_t symbol) {
        sets_[from][symbol / 64] &= ~(uint64_t(1) << (symbol % 64));
        add(to, symbol);
    }
    std::optional<uint32_t> first(uint32_t length) const {
        const auto& words = sets_[length];
        for (size_t w = 0; w < WORDS; ++w)
            if (words[w] != 0) return uint32_t(w * 64 + size_t(std::countr_zero(words[w])));
        return std::nullopt;
    }
    std::optional<uint32_t> last(uint32_t length) const {
        const auto& words = sets_[length];
        for (size_t w = WORDS; w-- > 0;)
            if (words[w] != 0) return uint32_t(w * 64 + 63 - size_t(std::countl_zero(words[w])));
        return std::nullopt;
    }

private:
    static constexpr size_t WORDS = SYMBOLS / 64;
    std::array<std::array<uint64_t, WORDS>, MAX_CODE_LENGTH + 1> sets_{};
};

}  // namespace

XpressLengths xpress_code_lengths(const XpressFrequencies& frequency) {
    Lengths lengths{};
    std::vector<uint32_t> leaves;  // the used symbols in increasing order
    for (uint32_t s = 0; s < SYMBOLS; ++s)
        if (frequency[s] != 0) leaves.push_back(s);
    const size_t k = leaves.size();
    if (k == 0) return lengths;
    if (k == 1) {
        lengths[leaves[0]] = 1;
        return lengths;
    }

    // Nodes 0..k-1 are the leaves, k.. the merged nodes in creation order; the queue orders by
    // (weight, node number), which fixes the tree for equal weights.
    std::vector<uint32_t> parent(2 * k - 1, 0);
    using Entry = std::pair<uint64_t, uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (uint32_t i = 0; i < k; ++i) queue.push({frequency[leaves[i]], i});
    uint32_t next = uint32_t(k);
    while (queue.size() > 1) {
        const Entry a = queue.top();
        queue.pop();
        const Entry b = queue.top();
        queue.pop();
        parent[a.second] = next;
        parent[b.second] = next;
        queue.push({a.first + b.first, next});
        ++next;
    }
    // A parent is numbered above its children, so walking down from the root meets each parent first.
    std::vector<uint32_t> depth(2 * k - 1, 0);
    for (size_t node = 2 * k - 2; node-- > 0;) depth[node] = depth[parent[node]] + 1;

    uint32_t kraft = 0;  // sum of 2^(15 - length): 32768 for a complete code
    LengthSets sets;
    for (size_t i = 0; i < k; ++i) {
        const uint32_t length = std::min<uint32_t>(depth[i], MAX_CODE_LENGTH);
        lengths[leaves[i]] = uint8_t(length);
        sets.add(length, leaves[i]);
        kraft += KRAFT_TOTAL >> length;
    }
    // Over-full after the cut: lengthen the longest codes still below 15, the last symbol first.
    while (kraft > KRAFT_TOTAL) {
        std::optional<uint32_t> pick;
        for (uint32_t length = MAX_CODE_LENGTH - 1; length >= 1 && !pick; --length) pick = sets.last(length);
        if (!pick) break;
        kraft -= KRAFT_TOTAL >> (lengths[*pick] + 1);
        sets.move(lengths[*pick], lengths[*pick] + 1u, *pick);
        ++lengths[*pick];
    }
    // Room left: shorten the shortest codes whose doubling still fits, the first symbol first.
    while (kraft < KRAFT_TOTAL) {
        const uint32_t slack = KRAFT_TOTAL - kraft;
        std::optional<uint32_t> pick;
        for (uint32_t length = 2; length <= MAX_CODE_LENGTH && !pick; ++length)
            if ((KRAFT_TOTAL >> length) <= slack) pick = sets.first(length);
        if (!pick) break;
        kraft += KRAFT_TOTAL >> lengths[*pick];
        sets.move(lengths[*pick], lengths[*pick] - 1u, *pick);
        --lengths[*pick];
    }
    return lengths;
}

namespace {

std::array<uint16_t, SYMBOLS> canonical_codes(const Lengths& lengths) {
    std::array<uint32_t, MAX_CODE_LENGTH + 1> count{};
    for (uint8_t l : lengths)
        if (l != 0) ++count[l];
    std::array<uint32_t, MAX_CODE_LENGTH + 1> next{};
    uint32_t code = 0;
    for (unsigned l = 1; l <= MAX_CODE_LENGTH; ++l) {
        next[l] = code;
        code = (code + count[l]) << 1;
    }
    std::array<uint16_t, SYMBOLS> codes{};
    for (size_t s = 0; s < SYMBOLS; ++s)
        if (lengths[s] != 0) codes[s] = uint16_t(next[lengths[s]]++);
    return codes;
}

// The bytes the encoding takes: the table, the 16-bit words the bit writer fills (two reserved at
// the start, one more each time more than 16 bits are pending) and the extra length bytes.
size_t encoded_size(const XpressFrequencies& frequency, const Lengths& lengths, uint64_t offset_bits,
                    size_t length_bytes) {
    uint64_t bits = offset_bits;
    for (size_t s = 0; s < SYMBOLS; ++s) bits += uint64_t(frequency[s]) * lengths[s];
    const uint64_t extra_words = bits == 0 ? 0 : (bits + 15) / 16 - 1;
    return TABLE_BYTES + 4 + size_t(2 * extra_words) + length_bytes;
}

}  // namespace

BitWriter::BitWriter(std::vector<uint8_t>& out) : out_(out), first_slot_(out.size()), second_slot_(out.size() + 2) {
    out_.resize(out_.size() + 4, 0);
}

void BitWriter::finish() {
    codecs::set_le16(out_.data() + first_slot_, uint16_t(buffer_ >> 16));
    codecs::set_le16(out_.data() + second_slot_, uint16_t(buffer_));
}

std::vector<uint8_t> xpress_compress(std::span<const uint8_t> chunk, size_t keep_below) {
    // Kept per thread: a chunk's tokens take 256 KiB, which a fresh allocation would fault in anew.
    thread_local std::vector<Token> tokens;
    MatchFinder(chunk).parse(tokens);
    XpressFrequencies frequency{};
    uint64_t offset_bits = 0;
    size_t length_bytes = 0;
    for (const Token& t : tokens) {
        ++frequency[symbol_of(t)];
        if (t.length == 0) continue;
        offset_bits += distance_bits(t.value);
        if (t.length - MIN_MATCH >= 15) length_bytes += t.length - 18 < 255 ? 1 : 3;
    }
    ++frequency[END_OF_DATA];
    const Lengths lengths = xpress_code_lengths(frequency);
    if (encoded_size(frequency, lengths, offset_bits, length_bytes) >= keep_below) return {};
    const auto codes = canonical_codes(lengths);

    std::vector<uint8_t> out(TABLE_BYTES);
    out.reserve(chunk.size() + chunk.size() / 8 + 64);
    for (size_t i = 0; i < TABLE_BYTES; ++i) out[i] = uint8_t(lengths[2 * i] | lengths[2 * i + 1] << 4);
    BitWriter bits(out);
    for (const Token& t : tokens) {
        const uint32_t symbol = symbol_of(t);
        bits.put_bits(codes[symbol], lengths[symbol]);
        if (t.length == 0) continue;
        if (const uint32_t extra = t.length - MIN_MATCH; extra >= 15) {
            if (t.length - 18 < 255) {
                bits.put_byte(uint8_t(t.length - 18));
            } else {
                bits.put_byte(0xFF);
                bits.put_byte(uint8_t(extra));
                bits.put_byte(uint8_t(extra >> 8));
            }
        }
        if (const unsigned l = distance_bits(t.value); l > 0) bits.put_bits(t.value - (1u << l), l);
    }
    bits.put_bits(codes[END_OF_DATA], lengths[END_OF_DATA]);
    bits.finish();
    return out;
}

}  // namespace arkiv::backend::wim

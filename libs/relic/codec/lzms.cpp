#include "relic/codec/lzms.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "codecs/bytes.hpp"
#include "relic/codec/copy.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace relic::codec::lzms {

namespace {

constexpr uint32_t LENGTH_SLOTS = 54;
constexpr uint32_t OFFSET_SLOTS = 799;
constexpr uint32_t MAX_CODE_LENGTH = 15;

constexpr std::array<uint8_t, LENGTH_SLOTS> LENGTH_EXTRA = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 6, 7, 8, 9, 10, 16, 30,
};

// The offset slots' extra bits as runs: (bits, number of slots).
constexpr std::array<std::array<uint16_t, 2>, 31> OFFSET_EXTRA_RUNS = {{
    {0, 8},   {1, 0},   {2, 9},   {3, 7},   {4, 10},  {5, 15},  {6, 15}, {7, 20}, {8, 20}, {9, 30}, {10, 33},
    {11, 40}, {12, 42}, {13, 45}, {14, 60}, {15, 73}, {16, 80}, {17, 85}, {18, 95}, {19, 105}, {20, 6},
    {21, 0},  {22, 0},  {23, 0},  {24, 0},  {25, 0},  {26, 0},  {27, 0}, {28, 0}, {29, 0}, {30, 1},
}};

template <size_t N>
struct Slots {
    std::array<uint8_t, N> extra{};
    std::array<uint32_t, N> base{};
};

constexpr Slots<LENGTH_SLOTS> make_length_slots() {
    Slots<LENGTH_SLOTS> t;
    t.extra = LENGTH_EXTRA;
    uint32_t base = 1;
    for (size_t i = 0; i < LENGTH_SLOTS; ++i) {
        t.base[i] = base;
        base += 1u << t.extra[i];
    }
    return t;
}

constexpr Slots<OFFSET_SLOTS> make_offset_slots() {
    Slots<OFFSET_SLOTS> t;
    size_t i = 0;
    for (auto [bits, count] : OFFSET_EXTRA_RUNS) {
        for (uint32_t k = 0; k < count; ++k) t.extra[i++] = uint8_t(bits);
    }
    uint32_t base = 1;
    for (size_t s = 0; s < OFFSET_SLOTS; ++s) {
        t.base[s] = base;
        base += 1u << t.extra[s];
    }
    return t;
}

constexpr Slots<LENGTH_SLOTS> LENGTH = make_length_slots();
constexpr Slots<OFFSET_SLOTS> OFFSET = make_offset_slots();
static_assert(LENGTH.base[53] == 67755);
static_assert(OFFSET.base[798] == 106685605);

constexpr uint32_t MAIN_STATES = 16, MATCH_STATES = 32, CONTEXT_STATES = 64;

std::unexpected<Error> bad_data() { return std::unexpected(Error::corrupt("bad LZMS data")); }

// A decision context: its state and its entries.
template <uint32_t N>
struct Context {
    uint32_t state = 0;
    std::array<ProbabilityEntry, N> entries{};
    uint32_t decode(RangeDecoder& rd) { return rd.decode_bit(state, N, entries.data()); }
};

enum class Item : uint8_t { Literal, Lz, Delta };

// The repeat index of an LZ or delta repeat match: 0, 1 or 2 from two decisions.
uint32_t repeat_index(RangeDecoder& rd, Context<CONTEXT_STATES>& first, Context<CONTEXT_STATES>& second) {
    if (!first.decode(rd)) return 0;
    if (!second.decode(rd)) return 1;
    return 2;
}

template <class T>
void move_to_front(std::array<T, 4>& queue, uint32_t index) {
    T chosen = queue[index];
    for (uint32_t i = index; i > 0; --i) queue[i] = queue[i - 1];
    queue[0] = chosen;
}

template <class T>
void push_front(std::array<T, 4>& queue, T value) {
    queue[3] = queue[2];
    queue[2] = queue[1];
    queue[1] = queue[0];
    queue[0] = value;
}

// A decoded item not yet written: a literal (distance holds its byte, length 1), an LZ match
// (distance = its offset) or a delta match (distance = a, b = b).
struct PendingItem {
    Item kind;
    uint64_t length;
    uint64_t distance;
    uint64_t b;
};

struct DeltaPair {
    uint32_t power;
    uint32_t raw_offset;
};

}  // namespace

namespace {

// Sorts (frequency << 16 | symbol) keys listed in increasing symbol order. Frequencies stay small
// (a period's counts on top of halved ones), so a stable counting sort by frequency usually serves.
void sort_keys(std::span<uint64_t> keys) {
    constexpr uint64_t COUNTING_LIMIT = 4096;
    uint64_t max_freq = 0;
    for (uint64_t k : keys) max_freq = std::max(max_freq, k >> 16);
    if (max_freq >= COUNTING_LIMIT || keys.size() < 32) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    std::array<uint16_t, COUNTING_LIMIT + 1> start;
    std::fill_n(start.begin(), max_freq + 2, 0);
    for (uint64_t k : keys) ++start[(k >> 16) + 1];
    for (uint64_t f = 1; f <= max_freq; ++f) start[f] = uint16_t(start[f] + start[f - 1]);
    std::array<uint64_t, OFFSET_SLOTS> sorted;
    for (uint64_t k : keys) sorted[start[k >> 16]++] = k;
    std::copy_n(sorted.begin(), keys.size(), keys.begin());
}

}  // namespace

uint32_t offset_slot_count(uint64_t size) {
    if (size <= 1) return 2;
    uint64_t last = size - 1;
    if (last >= OFFSET.base[OFFSET_SLOTS - 1]) return OFFSET_SLOTS;
    auto it = std::upper_bound(OFFSET.base.begin(), OFFSET.base.end(), last);
    uint32_t j = uint32_t(it - OFFSET.base.begin()) - 1;
    return std::max(j + 1, 2u);
}

RangeDecoder::RangeDecoder(std::span<const uint8_t> input)
    : data_(input.data()),
      size_(input.size()),
      code_(uint32_t(codecs::le16(input.data())) << 16 | codecs::le16(input.data() + 2)) {}

void limited_lengths(std::span<const uint32_t> freqs, std::span<uint8_t> lengths) {
    std::fill(lengths.begin(), lengths.end(), 0);
    // Used symbols as (frequency << 16 | symbol): sorting the keys orders them by frequency, then
    // by symbol number.
    std::array<uint64_t, OFFSET_SLOTS> keys;
    size_t n = 0;
    for (size_t s = 0; s < freqs.size() && n < keys.size(); ++s) {
        if (freqs[s] != 0) keys[n++] = uint64_t(freqs[s]) << 16 | s;
    }
    auto symbol_at = [&](size_t i) { return uint16_t(keys[i] & 0xFFFF); };
    auto freq_at = [&](size_t i) { return keys[i] >> 16; };
    if (n <= 2) {
        // Fewer than three used symbols still make a complete code of two 1-bit codes.
        auto give = [&](size_t s) {
            if (s < lengths.size()) lengths[s] = 1;
        };
        if (n == 2) {
            give(symbol_at(0));
            give(symbol_at(1));
        } else {
            give(0);
            give(n == 1 && symbol_at(0) != 0 ? symbol_at(0) : 1);
        }
        return;
    }
    sort_keys(std::span(keys).first(n));

    // Two queues: the sorted leaves, and the internal nodes in the order they are made (their
    // frequencies never decrease). An exhausted queue reads as an endless frequency, so each pick
    // is a comparison without a branch: the choice between the queues is data and mispredicts
    // often. A leaf pick stores a parent for the waiting node too; its real parent comes later.
    constexpr uint64_t NONE = ~uint64_t(0);
    std::array<uint64_t, OFFSET_SLOTS + 1> leaf_freq;
    for (size_t i = 0; i < n; ++i) leaf_freq[i] = freq_at(i);
    leaf_freq[n] = NONE;
    std::array<uint64_t, OFFSET_SLOTS> node_freq;
    std::array<uint16_t, OFFSET_SLOTS> parent;
    size_t leaf = 0, head = 0;
    const size_t internal_count = n - 1;
    for (size_t k = 0; k < internal_count; ++k) {
        uint64_t sum = 0;
        for (int child = 0; child < 2; ++child) {
            const uint64_t from_leaf = leaf_freq[leaf];
            const uint64_t from_node = head < k ? node_freq[head] : NONE;
            const bool take_leaf = from_leaf <= from_node;
            sum += take_leaf ? from_leaf : from_node;
            parent[head] = uint16_t(k);
            leaf += take_leaf;
            head += !take_leaf;
        }
        node_freq[k] = sum;
    }

    // Depths from the root down (newest nodes first); a node at or beyond the limit splits the
    // deepest leaf above the limit instead, keeping the code complete.
    std::array<int32_t, MAX_CODE_LENGTH + 2> count{};
    count[1] = 2;
    std::array<uint8_t, OFFSET_SLOTS> depth;
    const size_t root = internal_count - 1;
    depth[root] = 0;
    for (size_t j = root; j-- > 0;) {
        depth[j] = uint8_t(std::min<uint32_t>(depth[parent[j]] + 1u, MAX_CODE_LENGTH));
        uint32_t len = depth[j];
        if (len >= MAX_CODE_LENGTH) {
            len = MAX_CODE_LENGTH - 1;
            while (len > 1 && count[len] == 0) --len;
        }
        --count[len];
        count[len + 1] += 2;
    }

    size_t next = 0;
    for (uint32_t len = MAX_CODE_LENGTH; len >= 1 && next < n; --len) {
        for (int32_t c = 0; c < count[len] && next < n; ++c) lengths[symbol_at(next++)] = uint8_t(len);
    }
}

AdaptiveCode::AdaptiveCode(uint32_t symbols, uint32_t period, uint32_t fast_bits)
    : freqs_(symbols, 1), lengths_(symbols, 0), table_(fast_bits), countdown_(period), period_(period) {
    rebuild();
}

void AdaptiveCode::end_period() {
    rebuild();
    countdown_ = period_;
    for (auto& f : freqs_) f = (f >> 1) + 1;
}

void AdaptiveCode::rebuild() {
    limited_lengths(freqs_, lengths_);
    // The lengths always form a complete code; should they not, the previous code stays in place.
    table_.build(lengths_);
}

Result<void> decode(std::span<const uint8_t> input, std::span<uint8_t> out) {
    if (input.size() % 2 != 0 || input.size() < 8) return bad_data();
    RangeDecoder rd(input);
    if (rd.code() == 0xFFFFFFFF) return bad_data();
    BackwardBits bits(input, rd);

    Context<MAIN_STATES> main;
    Context<MATCH_STATES> match;
    Context<CONTEXT_STATES> lz, delta;
    std::array<Context<CONTEXT_STATES>, 2> lz_rep, delta_rep;

    const uint64_t size = out.size();
    const uint32_t slots = offset_slot_count(size);
    AdaptiveCode literal_code(256, 1024, 9);
    AdaptiveCode length_code(LENGTH_SLOTS, 512, 8);
    AdaptiveCode power_code(8, 512, 6);
    AdaptiveCode lz_offset_code(slots, 1024, 9);
    AdaptiveCode delta_offset_code(slots, 1024, 9);

    std::array<uint32_t, 4> lz_queue = {1, 2, 3, 4};
    std::array<DeltaPair, 4> delta_queue = {{{0, 1}, {0, 2}, {0, 3}, {0, 4}}};
    Item previous = Item::Literal;

    auto read_length = [&]() -> uint64_t {
        uint32_t slot = length_code.decode_symbol(bits);
        return uint64_t(LENGTH.base[slot]) + bits.bits(LENGTH.extra[slot]);
    };
    auto read_offset = [&](AdaptiveCode& code) -> uint32_t {
        uint32_t slot = code.decode_symbol(bits);
        return OFFSET.base[slot] + bits.bits(OFFSET.extra[slot]);
    };
    auto failure = [&]() -> std::unexpected<Error> {
        if (bits.status() == BackwardBits::Status::BadCode) {
            return std::unexpected(Error::corrupt("bad LZMS Huffman code"));
        }
        return bad_data();
    };

    // Items are decoded a batch ahead of writing them: decoding needs nothing from the output, so
    // the sources of a batch's matches (often far back and out of cache) are prefetched together
    // instead of each copy stalling on its own load. Writing stays in item order, so a copy's
    // overshoot past its end is overwritten by the items that follow it.
    constexpr size_t BATCH = 32;
    std::array<PendingItem, BATCH> batch;
    size_t pending = 0;
    uint8_t* dst = out.data();
    uint64_t written = 0;
    auto write_batch = [&] {
        for (size_t k = 0; k < pending; ++k) {
            const PendingItem& item = batch[k];
            uint8_t* d = dst + written;
            if (item.kind == Item::Literal) {
                *d = uint8_t(item.distance);
            } else if (item.kind == Item::Lz) {
                copy_match(d, size_t(item.distance), size_t(item.length), size_t(size - written));
            } else {
                const uint8_t* from_a = d - item.distance;
                const uint8_t* from_b = d - item.b;
                const uint8_t* from_ab = d - (item.distance + item.b);
                for (uint64_t i = 0; i < item.length; ++i) d[i] = uint8_t(from_a[i] + from_b[i] - from_ab[i]);
            }
            written += item.length;
        }
        pending = 0;
    };

    uint64_t pos = 0;  // the output decoded so far, written or pending
    for (;;) {
        if (pending == BATCH || pos >= size) {
            write_batch();
            if (pos >= size) break;
        }
        if (!main.decode(rd)) {
            uint32_t byte = literal_code.decode_symbol(bits);
            if (bits.status() != BackwardBits::Status::Ok) return failure();
            batch[pending++] = {Item::Literal, 1, byte, 0};
            ++pos;
            previous = Item::Literal;
            continue;
        }
        if (!match.decode(rd)) {
            uint32_t offset;
            if (!lz.decode(rd)) {
                offset = read_offset(lz_offset_code);
                push_front(lz_queue, offset);
            } else {
                uint32_t index = repeat_index(rd, lz_rep[0], lz_rep[1]) + (previous == Item::Lz ? 1 : 0);
                offset = lz_queue[index];
                move_to_front(lz_queue, index);
            }
            // Started before the length is read, for a head start; the offset is checked below.
            if (offset <= pos) __builtin_prefetch(dst + (pos - offset));
            uint64_t length = read_length();
            if (bits.status() != BackwardBits::Status::Ok) return failure();
            if (offset > pos || length > size - pos) return bad_data();
            batch[pending++] = {Item::Lz, length, offset, 0};
            pos += length;
            previous = Item::Lz;
            continue;
        }
        DeltaPair pair;
        if (!delta.decode(rd)) {
            pair.power = power_code.decode_symbol(bits);
            pair.raw_offset = read_offset(delta_offset_code);
            push_front(delta_queue, pair);
        } else {
            uint32_t index = repeat_index(rd, delta_rep[0], delta_rep[1]) + (previous == Item::Delta ? 1 : 0);
            pair = delta_queue[index];
            move_to_front(delta_queue, index);
        }
        uint64_t length = read_length();
        if (bits.status() != BackwardBits::Status::Ok) return failure();
        // 64-bit: a raw offset shifted by the power may exceed 32 bits, and must then fail here.
        const uint64_t a = uint64_t(1) << pair.power;
        const uint64_t b = uint64_t(pair.raw_offset) << pair.power;
        const uint64_t span = a + b;
        if (span > pos || length > size - pos) return bad_data();
        __builtin_prefetch(dst + pos - b);
        __builtin_prefetch(dst + pos - span);
        batch[pending++] = {Item::Delta, length, a, b};
        pos += length;
        previous = Item::Delta;
    }
    x86_filter(out);
    return {};
}

namespace {

// The bytes that may start a translated instruction (or the skipped E9).
constexpr std::array<bool, 256> make_opcode_starts() {
    std::array<bool, 256> t{};
    for (uint8_t b : {0xE8, 0xE9, 0xF0, 0xFF, 0x48, 0x4C}) t[b] = true;
    return t;
}
constexpr std::array<bool, 256> OPCODE_START = make_opcode_starts();

// The first position from i on, below end, whose byte may start an instruction; end if none. Most
// bytes of a chunk start none, so they are passed over 16 at a time where SSE2 is at hand.
size_t next_opcode_start(const uint8_t* d, size_t i, size_t end) {
#if defined(__SSE2__)
    const __m128i low_bit_clear = _mm_set1_epi8(int8_t(0xFE));  // E8 and E9 as one
    const __m128i bit2_clear = _mm_set1_epi8(int8_t(0xFB));     // 48 and 4C as one
    const __m128i e8 = _mm_set1_epi8(int8_t(0xE8)), x48 = _mm_set1_epi8(0x48);
    const __m128i f0 = _mm_set1_epi8(int8_t(0xF0)), ff = _mm_set1_epi8(int8_t(0xFF));
    for (; i + 16 <= end; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(v, low_bit_clear), e8),
                         _mm_cmpeq_epi8(_mm_and_si128(v, bit2_clear), x48)),
            _mm_or_si128(_mm_cmpeq_epi8(v, f0), _mm_cmpeq_epi8(v, ff)));
        const uint32_t mask = uint32_t(_mm_movemask_epi8(hits));
        if (mask != 0) return i + size_t(std::countr_zero(mask));
    }
#endif
    while (i < end && !OPCODE_START[d[i]]) ++i;
    return i;
}

// Where each 16-bit target was last seen, as base + position. Each call raises the base past every
// value stored before, so entries of earlier chunks read as never seen and the table is cleared
// only once per thread.
struct TargetTable {
    std::vector<uint64_t> last = std::vector<uint64_t>(65536, 0);
    uint64_t base = 65536;
};

}  // namespace

void x86_filter(std::span<uint8_t> data) {
    const size_t size = data.size();
    if (size <= 17) return;
    thread_local TargetTable table;
    uint64_t* last_seen = table.last.data();
    const uint64_t base = table.base;
    int64_t closest = -1024;
    uint8_t* d = data.data();
    const size_t limit_pos = size - 16;
    for (size_t i = 1;;) {
        i = next_opcode_start(d, i, limit_pos);
        if (i >= limit_pos) break;
        const uint8_t b = d[i];
        uint32_t opcode_bytes, limit;
        if (b == 0xE8) {
            opcode_bytes = 1, limit = 511;
        } else if (b == 0xE9) {
            i += 5;
            continue;
        } else if (b == 0xF0 && d[i + 1] == 0x83 && d[i + 2] == 0x05) {
            opcode_bytes = 3, limit = 1023;
        } else if (b == 0xFF && d[i + 1] == 0x15) {
            opcode_bytes = 2, limit = 1023;
        } else if (((b == 0x48 || b == 0x4C) && d[i + 1] == 0x8D && (d[i + 2] & 7) == 5) ||
                   (b == 0x48 && d[i + 1] == 0x8B && (d[i + 2] == 0x05 || d[i + 2] == 0x0D))) {
            opcode_bytes = 3, limit = 1023;
        } else {
            ++i;
            continue;
        }
        uint8_t* operand_at = d + i + opcode_bytes;
        uint32_t operand = codecs::le32(operand_at);
        if (int64_t(i) - closest <= int64_t(limit)) {
            operand -= uint32_t(i);
            codecs::set_le32(operand_at, operand);
        }
        const uint32_t target = uint32_t(i + (operand & 0xFFFF)) & 0xFFFF;
        const uint64_t end = i + opcode_bytes + 3;
        if (base + end - last_seen[target] <= 65535) closest = int64_t(end);
        last_seen[target] = base + end;
        i = size_t(end) + 1;
    }
    table.base = base + size + 65536;
}

}  // namespace relic::codec::lzms

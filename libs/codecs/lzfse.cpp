/*
 * Decodes LZFSE data, a run of blocks closed by an end marker, where each block is stored, LZVN or
 * FSE-coded with one of two header layouts. decode finds each block with block_at, which proves
 * that it lies inside the input before its contents are read, and hands it to the decoder for its
 * kind. All blocks write through one Output, so a match may reach back into what earlier blocks
 * produced. An FSE block is checked, has its tables built, decodes all its literals and then
 * replays its literal runs and matches. declared_size walks the same blocks without decoding,
 * which lets decode_bounded refuse an output over the limit before allocating it.
 */
#include "codecs/lzfse.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/lzfse_format.hpp"
#include "codecs/try.hpp"

namespace codecs::lzfse {

namespace {

constexpr int L_SYMBOLS = 20;
constexpr int M_SYMBOLS = 20;
constexpr int D_SYMBOLS = 64;
constexpr int LITERAL_SYMBOLS = 256;
// 20 + 20 + 64 + 256 = 360 frequencies. At two bytes each from offset 50 they end at 770, which
// rounds up to the 772 below.
constexpr int FREQ_COUNT = L_SYMBOLS + M_SYMBOLS + D_SYMBOLS + LITERAL_SYMBOLS;
// The state counts must be powers of two, since build_states derives its bit counts from their
// leading zeros.
constexpr uint32_t L_STATES = 64;
constexpr uint32_t M_STATES = 64;
constexpr uint32_t D_STATES = 256;
constexpr uint32_t LITERAL_STATES = 1024;
constexpr uint32_t MATCHES_PER_BLOCK = 10000;
constexpr uint32_t LITERALS_PER_BLOCK = 4 * MATCHES_PER_BLOCK;

// The uncompressed-tables header is a C struct whose size rounds up to 4-byte alignment.
constexpr size_t V1_HEADER_SIZE = 772;
// Magic and raw size take 4 bytes each, and three 64-bit words of packed fields follow.
constexpr size_t V2_FIXED_SIZE = 32;

// Symbols 0 to 15 stand for themselves. Symbol 16 has 2 extra bits and covers 16 to 19, symbol 17
// covers 20 to 27, symbol 18 covers 28 to 59 and symbol 19 covers 60 to 315.
constexpr std::array<uint8_t, L_SYMBOLS> L_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<uint8_t, M_SYMBOLS> M_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
// Distance symbols come in fours sharing an extra-bit count: 0,0,0,0,1,1,1,1,...,15.
constexpr std::array<uint8_t, D_SYMBOLS> d_extra() {
    std::array<uint8_t, D_SYMBOLS> e{};
    for (size_t i = 0; i < D_SYMBOLS; ++i) e[i] = uint8_t(i / 4);
    return e;
}
constexpr std::array<uint8_t, D_SYMBOLS> D_EXTRA = d_extra();

// Each symbol's base value follows the previous symbol's whole range.
template <size_t N>
constexpr std::array<int32_t, N> bases(const std::array<uint8_t, N>& extra) {
    std::array<int32_t, N> b{};
    for (size_t i = 1; i < N; ++i) b[i] = b[i - 1] + (int32_t(1) << extra[i - 1]);
    return b;
}
constexpr auto L_BASE = bases(L_EXTRA);
constexpr auto M_BASE = bases(M_EXTRA);
constexpr auto D_BASE = bases(D_EXTRA);
// Adding the widest extra bits to these bases gives the largest values a block can code: a literal
// run of 315, a match of 2359 and a distance of 262139.
static_assert(L_BASE[19] == 60 && M_BASE[19] == 312 && D_BASE[63] == 229372);

std::unexpected<Error> bad_data() { return fail(Error::corrupt("bad LZFSE data")); }
std::unexpected<Error> truncated() { return fail(Error::corrupt("truncated LZFSE block")); }
std::unexpected<Error> too_long() { return fail(Error::corrupt("LZFSE output longer than stated")); }

// Where one block lies and what it declares.
struct BlockSpan {
    uint32_t magic = 0;
    uint64_t raw_bytes = 0;
    size_t size = 0;  // header and payload; 4 for the end marker
};

// Checks that the fixed part of a header is there before reading its fields, then that the whole
// block fits in the input. pos must not lie past the end of in, which holds for callers that
// advance by the size returned here.
Result<BlockSpan> block_at(std::span<const uint8_t> in, size_t pos) {
    const auto rest = in.subspan(pos);
    if (rest.size() < 4) return truncated();
    BlockSpan b;
    b.magic = le32(rest.data());
    // Summed in 64 bits, since several 32-bit lengths from the header could wrap a narrower total.
    uint64_t size = 0;
    switch (b.magic) {
        case END_MAGIC: b.size = 4; return b;
        case RAW_MAGIC:
            if (rest.size() < 8) return truncated();
            b.raw_bytes = le32(rest.data() + 4);
            size = 8 + b.raw_bytes;
            break;
        case LZVN_MAGIC:
            if (rest.size() < 12) return truncated();
            b.raw_bytes = le32(rest.data() + 4);
            size = 12 + uint64_t(le32(rest.data() + 8));
            break;
        case V1_MAGIC:
            if (rest.size() < V1_HEADER_SIZE) return truncated();
            b.raw_bytes = le32(rest.data() + 4);
            size = V1_HEADER_SIZE + uint64_t(le32(rest.data() + 20)) + le32(rest.data() + 24);
            break;
        case V2_MAGIC: {
            if (rest.size() < V2_FIXED_SIZE) return truncated();
            b.raw_bytes = le32(rest.data() + 4);
            const uint64_t f0 = le64(rest.data() + 8), f1 = le64(rest.data() + 16), f2 = le64(rest.data() + 24);
            // A header shorter than its fixed part would put the end of the frequency codes before
            // their start in read_v2.
            const uint64_t header = f2 & 0xffffffffu;
            if (header < V2_FIXED_SIZE) return bad_data();
            // The two payload lengths are the fields that read_v2 takes as literal_payload and
            // lmd_payload.
            size = header + ((f0 >> 20) & 0xfffff) + ((f1 >> 40) & 0xfffff);
            break;
        }
        default: return bad_data();
    }
    // The block decoders form pointers from these lengths without checking them against the input
    // again.
    if (size > rest.size()) return truncated();
    b.size = size_t(size);
    return b;
}

// The header of an FSE-coded block, from either layout.
struct FseHeader {
    uint32_t n_literals = 0;
    uint32_t n_matches = 0;
    uint32_t literal_payload = 0;
    uint32_t lmd_payload = 0;
    // From -7 to 0: how many bits the last byte of the stream falls short of being full, as
    // BackwardBits::init expects.
    int32_t literal_bits = 0;
    int32_t lmd_bits = 0;
    std::array<uint16_t, 4> literal_state{};
    uint16_t l_state = 0, m_state = 0, d_state = 0;
    std::array<uint16_t, FREQ_COUNT> freq{};  // L, M, D, then literal frequencies
    size_t header_size = 0;
};

// Copies the fields as they stand; check_header judges them later. block_at has already made sure
// that all 772 bytes are there.
FseHeader read_v1(std::span<const uint8_t> b) {
    FseHeader h;
    const uint8_t* p = b.data();
    h.n_literals = le32(p + 12);
    h.n_matches = le32(p + 16);
    h.literal_payload = le32(p + 20);
    h.lmd_payload = le32(p + 24);
    h.literal_bits = int32_t(le32(p + 28));
    for (size_t i = 0; i < 4; ++i) h.literal_state[i] = le16(p + 32 + 2 * i);
    h.lmd_bits = int32_t(le32(p + 40));
    h.l_state = le16(p + 44);
    h.m_state = le16(p + 46);
    h.d_state = le16(p + 48);
    for (size_t i = 0; i < FREQ_COUNT; ++i) h.freq[i] = le16(p + 50 + 2 * i);
    h.header_size = V1_HEADER_SIZE;
    return h;
}

// A frequency in the v2 header's variable-length code: the low 5 bits of the accumulator choose
// the length (2, 3, 5, 8 or 14 bits) and, for the short forms, the value.
uint32_t freq_value(uint32_t bits, int& nbits) {
    static constexpr int8_t NBITS[32] = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                         2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
    static constexpr int8_t VALUE[32] = {0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                         0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};
    const uint32_t b = bits & 31;
    nbits = NBITS[b];
    // The 8-bit form covers 8 to 23 with four value bits and the 14-bit form covers 24 to 1047
    // with ten, in both cases above a four-bit prefix.
    if (nbits == 8) return 8 + ((bits >> 4) & 0xf);
    if (nbits == 14) return 24 + ((bits >> 4) & 0x3ff);
    return uint32_t(VALUE[b]);
}

// Unpacks the bit fields, then the variable-length frequencies that fill the rest of the header.
Result<FseHeader> read_v2(std::span<const uint8_t> b) {
    FseHeader h;
    const uint8_t* p = b.data();
    const uint64_t f0 = le64(p + 8), f1 = le64(p + 16), f2 = le64(p + 24);
    auto field = [](uint64_t v, int offset, int bits) { return uint32_t((v >> offset) & ((uint64_t(1) << bits) - 1)); };
    h.n_literals = field(f0, 0, 20);
    h.literal_payload = field(f0, 20, 20);
    h.n_matches = field(f0, 40, 20);
    // Three bits hold 0 to 7, so taking off 7 gives the range -7 to 0.
    h.literal_bits = int32_t(field(f0, 60, 3)) - 7;
    for (int i = 0; i < 4; ++i) h.literal_state[size_t(i)] = uint16_t(field(f1, 10 * i, 10));
    h.lmd_payload = field(f1, 40, 20);
    h.lmd_bits = int32_t(field(f1, 60, 3)) - 7;
    h.header_size = field(f2, 0, 32);
    h.l_state = uint16_t(field(f2, 32, 10));
    h.m_state = uint16_t(field(f2, 42, 10));
    h.d_state = uint16_t(field(f2, 52, 10));

    const uint8_t* src = p + V2_FIXED_SIZE;
    const uint8_t* src_end = p + h.header_size;
    uint32_t accum = 0;
    int accum_bits = 0;
    for (auto& f : h.freq) {
        // Tops the accumulator up to at least 25 bits while bytes remain, which is more than the
        // longest code of 14.
        while (src < src_end && accum_bits + 8 <= 32) {
            accum |= uint32_t(*src++) << accum_bits;
            accum_bits += 8;
        }
        int nbits = 0;
        f = uint16_t(freq_value(accum, nbits));
        // Near the end the missing bits read as zeros and still look like a code, so the length is
        // compared with the bits that were really loaded.
        if (nbits > accum_bits) return bad_data();
        accum >>= nbits;
        accum_bits -= nbits;
    }
    // Only the padding of the last byte may be left over. The shortest header has 360 codes of 2
    // bits, 90 bytes, and so is 122 bytes long.
    if (accum_bits >= 8 || src != src_end) return bad_data();
    return h;
}

// A smaller sum is accepted, as build_states leaves the other states alone. A larger one would
// make it write past the end of the table.
bool table_fits(std::span<const uint16_t> freq, uint32_t states) {
    uint32_t sum = 0;
    for (auto f : freq) sum += f;
    return sum <= states;
}

// The one gate for both layouts, to be passed before any table is built. It bounds the literal
// buffer and the match loop, and keeps the starting states inside their tables.
Result<void> check_header(const FseHeader& h) {
    const std::span<const uint16_t> f(h.freq);
    const bool ok = h.n_literals <= LITERALS_PER_BLOCK && h.n_matches <= MATCHES_PER_BLOCK &&
                    h.literal_bits >= -7 && h.literal_bits <= 0 && h.lmd_bits >= -7 && h.lmd_bits <= 0 &&
                    std::all_of(h.literal_state.begin(), h.literal_state.end(),
                                [](uint16_t s) { return s < LITERAL_STATES; }) &&
                    h.l_state < L_STATES && h.m_state < M_STATES && h.d_state < D_STATES &&
                    table_fits(f.subspan(0, L_SYMBOLS), L_STATES) &&
                    table_fits(f.subspan(L_SYMBOLS, M_SYMBOLS), M_STATES) &&
                    table_fits(f.subspan(L_SYMBOLS + M_SYMBOLS, D_SYMBOLS), D_STATES) &&
                    table_fits(f.subspan(L_SYMBOLS + M_SYMBOLS + D_SYMBOLS), LITERAL_STATES);
    if (!ok) return bad_data();
    return {};
}

// An FSE bit stream read backwards from its end, most significant bits first, never below `floor`.
// The literal stream's first load may take bytes in front of it (the header's, for a short stream);
// the L, M, D stream's floor is its own start.
class BackwardBits {
public:
    // With extra_bits 0 it loads 7 bytes and holds 56 bits; with -3 it loads 8 bytes and holds 61.
    // The bits above the count must be zero, as pull relies on nothing lying there.
    bool init(const uint8_t* floor, const uint8_t* end, int32_t extra_bits) {
        floor_ = floor;
        const size_t take = extra_bits ? 8 : 7;
        if (size_t(end - floor) < take) return false;
        pos_ = end - take;
        accum_ = 0;
        for (size_t i = 0; i < take; ++i) accum_ |= uint64_t(pos_[i]) << (8 * i);
        nbits_ = extra_bits + int(8 * take);
        return nbits_ >= 56 && nbits_ < 64 && (accum_ >> nbits_) == 0;
    }
    // Refills to at least 56 bits.
    bool flush() {
        // Rounds down to whole bytes: with 2 bits left, 61 becomes 56, so 7 bytes come in and 58
        // bits are held. With 56 or more nothing is loaded.
        const int bits = (63 - nbits_) & -8;
        const size_t bytes = size_t(bits >> 3);
        if (size_t(pos_ - floor_) < bytes) return false;
        pos_ -= bytes;
        uint64_t incoming = 0;
        for (size_t i = 0; i < bytes; ++i) incoming |= uint64_t(pos_[i]) << (8 * i);
        accum_ = bits ? (accum_ << bits) | incoming : accum_;
        nbits_ += bits;
        return true;
    }
    // The callers pull at most 54 bits between flushes, so the count never runs out on its own.
    uint64_t pull(int n) {
        // The most one L, M, D round takes is 6 + 8, 6 + 11 and 8 + 15 bits, together 54; four
        // literals take at most 40.
        nbits_ -= n;
        const uint64_t v = accum_ >> nbits_;
        accum_ &= (uint64_t(1) << nbits_) - 1;
        return v;
    }

private:
    const uint8_t* floor_ = nullptr;
    const uint8_t* pos_ = nullptr;
    uint64_t accum_ = 0;
    int nbits_ = 0;
};

// To leave a state, k bits are read and added to delta.
struct LiteralEntry {
    uint8_t k = 0;
    uint8_t symbol = 0;
    int16_t delta = 0;
};

// One pull of total_bits serves two purposes: the low value_bits are added to base for the value,
// and the bits above them go to the next state.
struct ValueEntry {
    uint8_t total_bits = 0;
    uint8_t value_bits = 0;
    int16_t delta = 0;
    int32_t base = 0;
};

// The states of each symbol, in symbol order; for a state of symbol i, its k bits and delta give
// the next state. States a table does not fill (frequencies summing below the count) decode as
// symbol 0 keeping state 0.
template <class Fill>
void build_states(uint32_t states, std::span<const uint16_t> freq, Fill fill) {
    const int n_clz = std::countl_zero(states);
    uint32_t t = 0;
    for (size_t i = 0; i < freq.size(); ++i) {
        const int f = freq[i];
        if (f == 0) continue;
        const int k = std::countl_zero(uint32_t(f)) - n_clz;
        const int j0 = int((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j, ++t) {
            if (j < j0) fill(t, i, k, int16_t(((f + j) << k) - int(states)));
            else fill(t, i, k - 1, int16_t((j - j0) << (k - 1)));
        }
    }
}

void literal_table(std::span<const uint16_t> freq, std::array<LiteralEntry, LITERAL_STATES>& t) {
    // Clears what an earlier use may have left, as build_states writes only the states that the
    // frequencies cover.
    t.fill({});
    build_states(LITERAL_STATES, freq, [&](uint32_t s, size_t sym, int k, int16_t delta) {
        t[s] = {uint8_t(k), uint8_t(sym), delta};
    });
}

template <size_t STATES, size_t N>
void value_table(std::span<const uint16_t> freq, const std::array<uint8_t, N>& extra,
                 const std::array<int32_t, N>& base, std::array<ValueEntry, STATES>& t) {
    t.fill({});
    build_states(uint32_t(STATES), freq, [&](uint32_t s, size_t sym, int k, int16_t delta) {
        t[s] = {uint8_t(k + extra[sym]), extra[sym], delta, base[sym]};
    });
}

template <size_t STATES>
int32_t value_decode(uint32_t& state, const std::array<ValueEntry, STATES>& t, BackwardBits& in) {
    const ValueEntry& e = t[state];
    const uint64_t bits = in.pull(e.total_bits);
    // For an entry with total_bits 5, value_bits 2, delta 8 and base 16, the bits 10111 give state
    // 8 + 5 = 13 and value 16 + 3 = 19.
    state = uint32_t(e.delta + int32_t(bits >> e.value_bits));
    return e.base + int32_t(bits & ((uint64_t(1) << e.value_bits) - 1));
}

// Writes into out from produced on; block_end bounds this block's output.
//
// Short literal runs and matches are the common case, and a variable-length memcpy of a few bytes
// costs more than the bytes. While the buffer has WIDE bytes of room past a copy, the copy moves
// whole 16-byte pieces: the bytes it writes past its end are overwritten by the next copy or lie
// past the output the stream produces.
class Output {
public:
    static constexpr size_t WIDE = 16;

    Output(std::span<uint8_t> out, size_t produced) : out_(out), produced_(produced) {}
    size_t produced() const { return produced_; }
    size_t room() const { return out_.size() - produced_; }

    // src_left: how many bytes may be read from src (at least n).
    void literals(const uint8_t* src, size_t n, size_t src_left) {
        if (n == 0) return;
        uint8_t* dst = out_.data() + produced_;
        if (n <= WIDE && src_left >= WIDE && room() >= WIDE) std::memcpy(dst, src, WIDE);
        else std::memcpy(dst, src, n);
        produced_ += n;
    }
    // The caller has checked 1 <= distance <= produced and n <= room.
    void match(size_t distance, size_t n) {
        uint8_t* dst = out_.data() + produced_;
        const uint8_t* src = dst - distance;
        if (room() >= n + WIDE) {
            if (distance >= WIDE) {
                // Each piece reads only bytes already final: the source stays WIDE or more behind.
                for (size_t i = 0; i < n; i += WIDE) std::memcpy(dst + i, src + i, WIDE);
                produced_ += n;
                return;
            }
            // At distances of 8 to 15 a 16-byte piece would read bytes not yet written, while
            // 8-byte pieces do not overlap their source.
            if (distance >= 8) {
                for (size_t i = 0; i < n; i += 8) std::memcpy(dst + i, src + i, 8);
                produced_ += n;
                return;
            }
        }
        // A distance shorter than the match repeats bytes that the match itself has just written,
        // so they are copied one at a time: distance 1 and length 5 give the last byte five more
        // times.
        if (distance >= n) std::memcpy(dst, src, n);
        else
            for (size_t i = 0; i < n; ++i) dst[i] = src[i];
        produced_ += n;
    }

private:
    std::span<uint8_t> out_;
    size_t produced_;
};

// Takes the whole input as well as the block, because the first load of the literal stream may
// reach in front of its payload.
Result<void> decode_fse_block(std::span<const uint8_t> in, std::span<const uint8_t> block, const FseHeader& h,
                              size_t raw_bytes, Output& out) {
    ZK_CHECK(check_header(h));
    if (raw_bytes > out.room()) return too_long();
    const size_t block_end = out.produced() + raw_bytes;
    const std::span<const uint16_t> f(h.freq);
    std::array<LiteralEntry, LITERAL_STATES> lit_table;
    literal_table(f.subspan(L_SYMBOLS + M_SYMBOLS + D_SYMBOLS), lit_table);

    const uint8_t* literal_end = block.data() + h.header_size + h.literal_payload;
    // Literals are coded by four interleaved states in groups of four, so 5 literals are decoded
    // as 8.
    std::vector<uint8_t> literals((h.n_literals + 3) & ~3u);
    BackwardBits lit_in;
    if (!lit_in.init(in.data(), literal_end, h.literal_bits)) return bad_data();
    std::array<uint32_t, 4> state{h.literal_state[0], h.literal_state[1], h.literal_state[2], h.literal_state[3]};
    for (size_t i = 0; i < literals.size(); i += 4) {
        if (!lit_in.flush()) return bad_data();
        for (size_t s = 0; s < 4; ++s) {
            const LiteralEntry& e = lit_table[state[s]];
            literals[i + s] = e.symbol;
            state[s] = uint32_t(e.delta + int32_t(lit_in.pull(e.k)));
        }
    }

    std::array<ValueEntry, L_STATES> l_table;
    std::array<ValueEntry, M_STATES> m_table;
    std::array<ValueEntry, D_STATES> d_table;
    value_table(f.subspan(0, L_SYMBOLS), L_EXTRA, L_BASE, l_table);
    value_table(f.subspan(L_SYMBOLS, M_SYMBOLS), M_EXTRA, M_BASE, m_table);
    value_table(f.subspan(L_SYMBOLS + M_SYMBOLS, D_SYMBOLS), D_EXTRA, D_BASE, d_table);

    // The L, M, D stream holds its own first load: its encoder puts 8 zero bytes in front of the
    // bits, which the decoder pulls last (a strict decoder checks that they are left over).
    BackwardBits lmd_in;
    // The L, M, D payload starts right where the literal payload ends.
    if (!lmd_in.init(literal_end, literal_end + h.lmd_payload, h.lmd_bits)) return bad_data();
    uint32_t l_state = h.l_state, m_state = h.m_state, d_state = h.d_state;
    size_t lit_pos = 0;
    int64_t distance = -1;  // no previous distance yet
    for (uint32_t i = 0; i < h.n_matches; ++i) {
        if (!lmd_in.flush()) return bad_data();
        const size_t l = size_t(value_decode(l_state, l_table, lmd_in));
        const size_t m = size_t(value_decode(m_state, m_table, lmd_in));
        const int32_t new_d = value_decode(d_state, d_table, lmd_in);
        // A coded distance of 0 means the previous one again.
        if (new_d) distance = new_d;
        // Written as a subtraction so that it cannot wrap; lit_pos does not pass the size of the
        // buffer.
        if (l > literals.size() - lit_pos) return bad_data();
        // The literals of this round are written before the match, so the distance may reach into
        // them and l counts as already produced.
        if (distance < 0 || uint64_t(distance) > out.produced() + l) return bad_data();
        if (l + m > block_end - out.produced()) return too_long();
        out.literals(literals.data() + lit_pos, l, literals.size() - lit_pos);
        lit_pos += l;
        if (m) out.match(size_t(distance), m);
    }
    // Output short of raw_bytes is not noticed here; decode compares the two after the block.
    return {};
}

// The LZVN opcode classes, by first byte.
enum class Op : uint8_t { SmallD, MediumD, LargeD, PreviousD, SmallM, LargeM, SmallL, LargeL, End, Nop, Undefined };

// The order matters: from 0xA0 to 0xBF and from 0xE0 up the low bits hold lengths, so these ranges
// must be settled before the low three bits are taken as a class.
constexpr Op classify(uint8_t op) {
    if (op >= 0xF0) return op == 0xF0 ? Op::LargeM : Op::SmallM;
    if (op >= 0xE0) return op == 0xE0 ? Op::LargeL : Op::SmallL;
    if (op >= 0xD0) return Op::Undefined;
    if (op >= 0xA0 && op < 0xC0) return Op::MediumD;
    if (op >= 0x70 && op < 0x80) return Op::Undefined;
    if ((op & 7) == 7) return Op::LargeD;
    if ((op & 7) == 6) {
        if (op >= 0x40) return Op::PreviousD;
        if (op == 0x06) return Op::End;
        return op == 0x0E || op == 0x16 ? Op::Nop : Op::Undefined;
    }
    return Op::SmallD;
}

// Worked out at compile time, so the decoder finds the class of an opcode with one lookup.
constexpr std::array<Op, 256> op_table() {
    std::array<Op, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = classify(uint8_t(i));
    return t;
}
constexpr auto OPS = op_table();

Result<void> decode_lzvn_block(std::span<const uint8_t> payload, size_t raw_bytes, Output& out) {
    if (raw_bytes > out.room()) return too_long();
    const size_t block_end = out.produced() + raw_bytes;
    const uint8_t* p = payload.data();
    size_t pos = 0;
    // 0 stands for no distance yet; an opcode that reuses the distance too early then fails the
    // check for d == 0.
    size_t previous = 0;
    const size_t n = payload.size();
    for (;;) {
        if (pos >= n) return bad_data();
        const uint8_t op = p[pos];
        // The classes below change only what they carry. Those without a distance of their own
        // keep the previous one.
        size_t l = 0, m = 0, d = previous, len = 1;
        switch (OPS[op]) {
            case Op::End:
                // The end opcode takes 8 bytes, and the block must by then have produced exactly
                // what it declared.
                if (n - pos < 8) return bad_data();
                if (out.produced() != block_end) return bad_data();
                return {};
            case Op::Nop: ++pos; continue;
            case Op::Undefined: return bad_data();
            case Op::SmallD:
                len = 2;
                if (n - pos < len) return bad_data();
                // Opcode 0x4B followed by 0x10 gives 1 literal, a match of 1 + 3 = 4 and the
                // distance 0x310 = 784.
                l = op >> 6;
                m = ((op >> 3) & 7) + 3;
                d = size_t(op & 7) << 8 | p[pos + 1];
                break;
            case Op::MediumD: {
                len = 3;
                if (n - pos < len) return bad_data();
                const uint16_t w = le16(p + pos + 1);
                // Opcode 0xAD followed by the word 0x0102 gives 1 literal, a match of (20 | 2) + 3
                // = 25 and the distance 64.
                l = (op >> 3) & 3;
                m = ((size_t(op & 7) << 2) | (w & 3)) + 3;
                d = w >> 2;
                break;
            }
            case Op::LargeD:
                len = 3;
                if (n - pos < len) return bad_data();
                l = op >> 6;
                m = ((op >> 3) & 7) + 3;
                d = le16(p + pos + 1);
                break;
            case Op::PreviousD:
                l = op >> 6;
                m = ((op >> 3) & 7) + 3;
                break;
            case Op::SmallM: m = op & 15; break;
            case Op::LargeM:
                len = 2;
                if (n - pos < len) return bad_data();
                // Carries on where the short form stops: that one covers 1 to 15, this one 16 to
                // 271.
                m = size_t(p[pos + 1]) + 16;
                break;
            case Op::SmallL: l = op & 15; break;
            case Op::LargeL:
                len = 2;
                if (n - pos < len) return bad_data();
                l = size_t(p[pos + 1]) + 16;
                break;
        }
        // The literals of an opcode follow its own bytes directly, so pos has to be moved past
        // those first.
        pos += len;
        if (l) {
            if (l > n - pos) return bad_data();
            if (l > block_end - out.produced()) return too_long();
            out.literals(p + pos, l, n - pos);
            pos += l;
        }
        if (m) {
            // Checked after the literals are out, so a match may start inside them.
            if (d == 0 || d > out.produced()) return bad_data();
            if (m > block_end - out.produced()) return too_long();
            out.match(d, m);
            previous = d;
        }
    }
}

}  // namespace

// Returns the number of bytes written to out. Whatever follows the end marker is not looked at,
// and input that stops without one is an error.
Result<size_t> decode(std::span<const uint8_t> in, std::span<uint8_t> out) {
    Output output(out, 0);
    size_t pos = 0;
    for (;;) {
        ZK_TRY(b, block_at(in, pos));
        const auto block = in.subspan(pos, b.size);
        const size_t start = output.produced();
        switch (b.magic) {
            case END_MAGIC: return output.produced();
            case RAW_MAGIC:
                if (b.raw_bytes > output.room()) return too_long();
                output.literals(block.data() + 8, size_t(b.raw_bytes), block.size() - 8);
                break;
            case LZVN_MAGIC: ZK_CHECK(decode_lzvn_block(block.subspan(12), size_t(b.raw_bytes), output)); break;
            case V1_MAGIC: ZK_CHECK(decode_fse_block(in, block, read_v1(block), size_t(b.raw_bytes), output)); break;
            // block_at lets only the known magics through, so this is the compressed-header
            // layout.
            default: {
                ZK_TRY(header, read_v2(block));
                ZK_CHECK(decode_fse_block(in, block, header, size_t(b.raw_bytes), output));
                break;
            }
        }
        // Holds each block to its declared size, on which declared_size depends.
        if (output.produced() - start != b.raw_bytes) return bad_data();
        pos += b.size;
    }
}

// Adds up what the headers declare and steps over the payloads, so it fails on bad framing but
// does not notice bad payloads.
Result<uint64_t> declared_size(std::span<const uint8_t> in) {
    uint64_t total = 0;
    for (size_t pos = 0;;) {
        ZK_TRY(b, block_at(in, pos));
        if (b.magic == END_MAGIC) return total;
        total += b.raw_bytes;
        pos += b.size;
    }
}

Result<std::vector<uint8_t>> decode_bounded(std::span<const uint8_t> in, uint64_t limit) {
    ZK_TRY(size, declared_size(in));
    // The declared size comes from the input, where a short block may claim almost 4 GiB, so the
    // limit is applied before the buffer is made.
    if (size > limit) return fail(Error::limit_exceeded("LZFSE output"));
    std::vector<uint8_t> out(static_cast<size_t>(size));
    ZK_TRY(n, decode(in, out));
    out.resize(n);
    return out;
}

}  // namespace codecs::lzfse

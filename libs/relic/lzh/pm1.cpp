/*
 * Decodes a stream of literal runs and window copies, pulled by the caller in pieces of any size.
 * The run in progress, the copy in progress and the copy owed after a run all live in members, so
 * a read can stop after any byte and the next one resumes there. Literals and copied bytes pass
 * through the same output step, which keeps the window, the running total and the recency list in
 * step; later codes are read according to that total and list.
 */
#include "relic/lzh/pm1.hpp"

#include <algorithm>
#include <cstring>

#include "relic/error.hpp"
#include "relic/lzh/pm_range.hpp"

namespace relic::lzh {

namespace {

// Literal classes 0-5: bands of move-to-front ranks.
constexpr Range CLASS_BANDS[6] = {{0, 4}, {16, 4}, {32, 5}, {64, 6}, {128, 6}, {192, 6}};

// The class trees, each a few nodes of two nibbles (the 0 branch high): a nibble of 10-15 is the
// leaf of class 0-5, a smaller one the distance to the child node. Tree 31 has no nodes: every
// literal is of class 0 and takes no bits for it.
constexpr uint8_t CLASS_TREES[32][5] = {
    {0x12, 0x2d, 0xef, 0x1c, 0xab}, {0x12, 0x23, 0xde, 0xab, 0xcf}, {0x12, 0x2c, 0xd2, 0xab, 0xef},
    {0x12, 0xa2, 0xd2, 0xbc, 0xef}, {0x12, 0xa2, 0xc2, 0xbd, 0xef}, {0x12, 0xa2, 0xcd, 0xb1, 0xef},
    {0x12, 0xab, 0x12, 0xcd, 0xef}, {0x12, 0xab, 0x1d, 0xc1, 0xef}, {0x12, 0xab, 0xc1, 0xd1, 0xef},
    {0xa1, 0x12, 0x2c, 0xde, 0xbf}, {0xa1, 0x1d, 0x1c, 0xb1, 0xef}, {0xa1, 0x12, 0x2d, 0xef, 0xbc},
    {0xa1, 0x12, 0xb2, 0xde, 0xcf}, {0xa1, 0x12, 0xbc, 0xd1, 0xef}, {0xa1, 0x1c, 0xb1, 0xd1, 0xef},
    {0xa1, 0xb1, 0x12, 0xcd, 0xef}, {0xa1, 0xb1, 0xc1, 0xd1, 0xef}, {0x12, 0x1c, 0xde, 0xab},
    {0x12, 0xa2, 0xcd, 0xbe},       {0x12, 0xab, 0xc1, 0xde},       {0xa1, 0x1d, 0x1c, 0xbe},
    {0xa1, 0x12, 0xbc, 0xde},       {0xa1, 0x1c, 0xb1, 0xde},       {0xa1, 0xb1, 0xc1, 0xde},
    {0x1d, 0x1c, 0xab},             {0x1c, 0xa1, 0xbd},             {0x12, 0xab, 0xcd},
    {0xa1, 0x1c, 0xbd},             {0xa1, 0xb1, 0xcd},             {0xa1, 0xbc},
    {0xab},                         {0x00},
};

// The largest value literal_count can give, 89 + 127. It is the one run length with no copy
// implied after it, so a longer stretch of literals can go on in another run.
constexpr unsigned LONGEST_RUN = 216;

// Distance codes by range: 0 and 1 for two-byte copies, 2-5 for longer ones. Ranges 3-5 reach
// only as far as the output has grown, in fewer bits early on.
Range distance_range(unsigned range, uint64_t total) {
    // Each threshold is the base plus the span of the width before it. Range 3 with 8 bits covers
    // distances 64-319, so a ninth bit is read from 320 bytes of output on. The farthest distance,
    // 2624 + 8191 = 10815, stays inside the window.
    switch (range) {
        case 0:
        case 2: return {0, 6};
        case 1: return {64, 8};
        case 3: return {64, uint8_t(total < 320 ? 8 : 9)};
        case 4: return {576, uint8_t(total < 832 ? 8 : total < 1088 ? 9 : total < 1600 ? 10 : 11)};
        default:
            return {2624, uint8_t(total < 2880   ? 8
                                  : total < 3136 ? 9
                                  : total < 3648 ? 10
                                  : total < 4672 ? 11
                                  : total < 6720 ? 12
                                                 : 13)};
    }
}

}  // namespace

Pm1Decoder::Pm1Decoder(codecs::io::Reader& input) : bits_(input) {
    // The five bands hold 96 + 32 + 64 + 32 + 32 = 256 values, each byte value once. The search in
    // put depends on this: it always finds its byte.
    size_t at = 0;
    for (auto [from, to] : {std::pair{0x20, 0x7F}, {0x00, 0x1F}, {0xA0, 0xDF}, {0x80, 0x9F}, {0xE0, 0xFF}})
        for (int v = from; v <= to; ++v) recent_[at++] = uint8_t(v);
}

void Pm1Decoder::put(uint8_t b, std::span<uint8_t> out, size_t& produced) {
    window_[pos_] = b;
    pos_ = (pos_ + 1) % WINDOW;
    ++total_;
    out[produced++] = b;
    if (recent_[0] != b) {
        const auto* at = std::find(recent_.begin(), recent_.end(), b);
        // Only the ranks ahead of the byte shift: one found at rank 3 moves to 0, and ranks 0-2
        // become 1-3. The list stays a permutation of all byte values.
        std::memmove(recent_.data() + 1, recent_.data(), size_t(at - recent_.begin()));
        recent_[0] = b;
    }
}

int Pm1Decoder::literal_class() {
    const uint8_t* tree = CLASS_TREES[tree_];
    if (tree[0] == 0) return 0;
    for (size_t node = 0; node < sizeof CLASS_TREES[0];) {
        // At a node 0xA1, a 0 bit selects A, the leaf of class 0, and a 1 bit selects 1, a step to
        // the next node.
        const unsigned nibble = bits_.bits(1) ? tree[node] & 0x0F : tree[node] >> 4;
        if (nibble >= 10) return int(nibble - 10);
        // A zero distance would stay on the same node for good, so it ends the walk as a bad code.
        if (nibble == 0) break;
        node += nibble;
    }
    return -1;
}

// Escalating prefixes: 2 bits give 1-3, 3 more give 4-10, 4 more give 11-24, and the last two
// values of that step lead to 25-88 and 89-216.
unsigned Pm1Decoder::literal_count() {
    unsigned x = bits_.bits(2);
    if (x < 3) return x + 1;
    if ((x = bits_.bits(3)) < 7) return x + 4;
    if ((x = bits_.bits(4)) < 14) return x + 11;
    return x == 14 ? bits_.bits(6) + 25 : bits_.bits(7) + 89;
}

// The steps cover 3-5, 6-10, 11-14, 15-22, 23-84, 85-116 and 117-244 without gaps. Length 2 is
// missing because ranges 0 and 1 imply it.
unsigned Pm1Decoder::copy_length() {
    unsigned x = bits_.bits(2);
    if (x < 3) return x + 3;
    if ((x = bits_.bits(3)) < 5) return x + 6;
    if (x == 5) return bits_.bits(2) + 11;
    if (x == 6) return bits_.bits(3) + 15;
    if ((x = bits_.bits(6)) < 62) return x + 23;
    return x == 62 ? bits_.bits(5) + 85 : bits_.bits(7) + 117;
}

// The range code's branches open as the output grows: ranges 1 and 3 after 64 bytes, 4 after
// 576, 5 after 2624; until then the missing bit reads as the branch that exists.
unsigned Pm1Decoder::copy_range() {
    // Below 64 bytes of output no second bit is read: a first bit of 0 means range 0, and 1 means
    // range 2.
    auto bit_after = [&](uint64_t threshold, unsigned otherwise) { return total_ >= threshold ? bits_.bits(1) : otherwise; };
    if (bits_.bits(1) == 0) {
        if (bit_after(576, 0)) return 4;
        return bit_after(64, 0);
    }
    if (bit_after(64, 1) == 0) return 3;
    return bit_after(2624, 1) ? 2 : 5;
}

bool Pm1Decoder::start_copy() {
    const unsigned range = copy_range();
    const unsigned length = range < 2 ? 2 : copy_length();
    const Range r = distance_range(range, total_);
    const uint64_t distance = r.base + bits_.bits(r.extra_bits);
    // Distance 0 is the byte just before, so after 10 bytes of output the farthest valid distance
    // is 9. The window's initial zeros are never copied.
    if (distance >= total_) {
        failure_ = "copy from before the start";
        return false;
    }
    match_from_ = (pos_ + WINDOW - 1 - size_t(distance)) % WINDOW;
    match_left_ = length;
    return true;
}

codecs::io::IoResult<size_t> Pm1Decoder::read(std::span<uint8_t> out) {
    size_t produced = 0;
    while (produced < out.size()) {
        if (match_left_ > 0) {
            const uint8_t b = window_[match_from_];
            match_from_ = (match_from_ + 1) % WINDOW;
            --match_left_;
            put(b, out, produced);
            continue;
        }
        // Checked after the pending copy, so its bytes still go out before a failure ends the
        // stream.
        if (failure_ || bits_.failed()) break;
        if (tree_ < 0) tree_ = int(bits_.bits(5));
        if (literals_left_ > 0) {
            --literals_left_;
            const int c = literal_class();
            if (c < 0) {
                failure_ = "bad literal code";
                break;
            }
            const Range band = CLASS_BANDS[c];
            // Class 2 has base 32 and 5 extra bits, so it picks a rank from 32 to 63. The byte is
            // passed by value, as put reorders the list it came from.
            put(recent_[band.base + bits_.bits(band.extra_bits)], out, produced);
            continue;
        }
        if (copy_follows_) {
            copy_follows_ = false;
            if (!start_copy()) break;
            continue;
        }
        if (bits_.bits(1) == 0) {
            if (!start_copy()) break;
        } else {
            literals_left_ = literal_count();
            copy_follows_ = literals_left_ != LONGEST_RUN;
        }
    }
    if (produced > 0) return produced;
    if (auto& e = bits_.error()) return std::unexpected(*e);
    // Replaces a reason set earlier, since input that runs out can itself lead to a bad code or
    // distance.
    if (bits_.ran_dry()) failure_ = "unexpected end of input";
    if (failure_) return std::unexpected(Error::corrupt("while decompressing: " + *failure_).into_io());
    return produced;
}

}  // namespace relic::lzh

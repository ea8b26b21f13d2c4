/*
 * Decodes pictures row by row, one interleaved plane after another, and hands the bytes out in
 * chunks that need not line up with rows. decode_chunk first drains what is left of the last row,
 * then reads one bit that announces either another row or a mode switch. decode_row builds a row
 * in current_ and swaps it into previous_, which serves both as the row above for the next one and
 * as the source of delivery. The adaptive contexts last from one start to the next, so rows must
 * be decoded in stream order.
 */
#include "relic/ace/picture.hpp"

#include <algorithm>
#include <cstdlib>

namespace relic::ace::pic {

namespace {

// Gradient quantisation of a neighbour difference -255..255 (indexed by difference + 255).
constexpr std::array<int8_t, 511> QUANTISE = [] {
    std::array<int8_t, 511> q{};
    for (int d = -255; d <= 255; ++d) {
        const int m = d < 0 ? -d : d;
        // Levels grow coarser with size: a difference of -5 becomes -2, 20 becomes 3, and 21 or
        // more becomes 4.
        const int level = m == 0 ? 0 : m <= 2 ? 1 : m <= 6 ? 2 : m <= 20 ? 3 : 4;
        q[size_t(d + 255)] = int8_t(d < 0 ? -level : level);
    }
    return q;
}();

// Bit length of the zigzag code of a byte read as signed: what a prediction error costs.
constexpr std::array<uint8_t, 256> ERROR_COST = [] {
    std::array<uint8_t, 256> z{};
    for (unsigned x = 0; x < 256; ++x) {
        const int s = x < 128 ? int(x) : int(x) - 256;
        // Zigzag puts small errors of either sign first: 0, -1, 1, -2 map to 0, 1, 2, 3, so byte
        // 0xFF costs one bit and byte 1 costs two.
        unsigned v = s >= 0 ? unsigned(2 * s) : unsigned(-2 * s - 1), bits = 0;
        while (v) ++bits, v >>= 1;
        z[x] = uint8_t(bits);
    }
    return z;
}();

// Zero is handled apart because __builtin_clz is undefined for it.
unsigned bit_length(uint32_t v) { return v == 0 ? 0 : 32 - unsigned(__builtin_clz(v)); }

int quantise(int difference) { return QUANTISE[size_t(difference + 255)]; }

// A count, unary after fixed bits: 'fixed' bits, then step for each 1 bit up to a 0 bit (or
// the end of the data, so a run of 1 bits cannot outlast the input).
uint64_t counted(BitReader& bits, unsigned fixed, uint64_t step) {
    uint64_t v = bits.bits(fixed);
    while (bits.past_end() < 3 && bits.bits(1)) v += step;
    return v;
}

// How plane p >= 1 is coded against the plane before it.
enum Producer : uint8_t { Direct = 0, Difference = 1, ScaledDifference = 2 };

uint8_t neighbour_base(Producer producer, uint8_t left_plane) {
    switch (producer) {
        case Difference: return left_plane;
        // Takes 11/16 of the other plane's byte: 200 gives 2200 >> 4 = 137.
        case ScaledDifference: return uint8_t((unsigned(left_plane) * 11) >> 4);
        case Direct: break;
    }
    return 0;
}

}  // namespace

Result<Dimensions> read_header(BitReader& bits) {
    const uint64_t width = counted(bits, 12, 4096);
    const uint64_t planes = counted(bits, 2, 4);
    if (auto ok = bits.check(); !ok) return std::unexpected(ok.error());
    if (width < 1 || width > MAX_WIDTH || planes < 1 || planes > MAX_PLANES)
        return std::unexpected(Error::corrupt("invalid ACE picture dimensions"));
    return Dimensions{uint32_t(width), uint32_t(planes)};
}

void PicState::start(Dimensions dims) {
    dims_ = dims;
    rows_ready_ = false;
    first_plane_.fill(Context{});
    other_planes_.fill(Context{});
    // Marks nothing as held, so the first chunk reads a row bit instead of delivering old bytes.
    held_from_ = dims.width;
}

Result<void> PicState::decode_row(BitReader& bits) {
    const size_t width = dims_.width, planes = dims_.planes;
    if (!rows_ready_) {
        // The extra planes entries past width stay zero and give the last column an upper-right
        // neighbour to read.
        previous_.assign(width + planes, 0);
        current_.resize(width + planes);
        rows_ready_ = true;
    }
    // Resizing can keep bytes of an earlier picture, so this also clears the padding after width.
    std::fill(current_.begin(), current_.end(), uint8_t(0));
    const uint8_t* above = previous_.data();
    uint8_t* row = current_.data();
    for (size_t p = 0; p < planes; ++p) {
        Producer producer = Direct;
        if (p > 0) {
            const uint32_t code = bits.bits(2);
            if (code == 3) return std::unexpected(Error::corrupt("invalid ACE picture producer"));
            producer = Producer(code);
        }
        const uint8_t base = producer == Direct ? 0 : 128;
        // Neighbours above are seen through the producer, as the bytes of this plane are coded.
        // (x - 1 is the plane before this one, so it exists whenever the producer is not Direct.)
        auto seen_above = [&](size_t x) -> uint8_t {
            if (producer == Direct) return above[x];
            return uint8_t(above[x] + 128 - neighbour_base(producer, above[x - 1]));
        };
        auto& contexts = p == 0 ? first_plane_ : other_planes_;
        int up = seen_above(p), up_left = base, left = base;
        for (size_t x = p; x < width; x += planes) {
            const int up_right = seen_above(x + planes);
            // The sum lies within -364 to 364, and dropping its sign lets mirrored gradients share
            // a context, hence 365 of them. Differences 5, -1 and 0 give 81 * 2 - 9 = 153.
            const int c = std::abs(81 * quantise(up_right - up) + 9 * quantise(up - up_left) + quantise(up_left - left));
            Context& ctx = contexts[size_t(c)];
            ++ctx.count;
            // count was raised just above, so the division is never by zero. A fresh context has
            // magnitude 4 and count 1, which gives k = 3.
            const unsigned k = bit_length(ctx.magnitude / ctx.count);
            const uint32_t r = uint32_t(counted(bits, k, uint64_t(1) << k));
            // Undoes the zigzag code: r = 4 gives 2 and r = 5 gives -3, held as a wrapped unsigned
            // value.
            const uint32_t residual = (r >> 1) ^ (0u - (r & 1));
            ctx.magnitude += int32_t(residual) < 0 ? 0u - residual : residual;
            // Halving both keeps their ratio, while newer residuals weigh more from here on.
            if (ctx.count == 128) {
                ctx.count = 64;
                ctx.magnitude >>= 1;
            }
            const uint8_t predictions[4] = {uint8_t(up), uint8_t(left), uint8_t((up + left) >> 1),
                                            uint8_t(up + left - up_left)};
            // Uses the predictor chosen from earlier bytes of this context. The costs may only be
            // updated afterwards, since they depend on the value decoded here.
            const uint8_t value = uint8_t(predictions[ctx.predictor] + residual);
            for (unsigned i = 0; i < 4; ++i) ctx.cost[i] += ERROR_COST[uint8_t(value - predictions[i])];
            unsigned best = ctx.cost[1] < ctx.cost[0] ? 1 : 0;
            if (ctx.cost[2] < ctx.cost[best]) best = 2;
            if (ctx.cost[3] < ctx.cost[best]) best = 3;
            ctx.predictor = best;
            if (std::max({ctx.cost[0], ctx.cost[1], ctx.cost[2], ctx.cost[3]}) >= 128)
                for (auto& cost : ctx.cost) cost >>= 1;
            // Reverses the shift in seen_above: value 130 beside a plane byte of 50 under
            // Difference gives 308, stored as 52. row[x - 1] is final, because the plane before
            // was finished first.
            row[x] = producer == Direct ? value : uint8_t(value + neighbour_base(producer, row[x - 1]) + 128);
            up_left = up;
            up = up_right;
            // Keeps the coded value, not the byte in row, to match the form in which the upper
            // neighbours are seen.
            left = value;
        }
    }
    std::swap(current_, previous_);
    held_from_ = 0;
    return {};
}

Result<std::optional<Mode>> PicState::decode_chunk(BitReader& bits, uint64_t due, std::vector<uint8_t>& out) {
    out.clear();
    const size_t chunk = size_t(std::min<uint64_t>(due, CHUNK));
    std::optional<Mode> next;
    while (out.size() < chunk) {
        if (held_from_ < dims_.width) {
            const size_t take = std::min<size_t>(dims_.width - held_from_, chunk - out.size());
            out.insert(out.end(), previous_.begin() + ptrdiff_t(held_from_), previous_.begin() + ptrdiff_t(held_from_ + take));
            held_from_ += take;
            continue;
        }
        if (bits.bits(1) == 0) {
            auto mode = decode::read_mode(bits);
            if (!mode) return std::unexpected(mode.error());
            next = *mode;
            break;
        }
        if (auto row = decode_row(bits); !row) return std::unexpected(row.error());
    }
    if (auto ok = bits.check(); !ok) return std::unexpected(ok.error());
    return next;
}

}  // namespace relic::ace::pic

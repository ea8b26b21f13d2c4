#include "relic/lzh/pm2.hpp"

#include <algorithm>
#include <cstring>

#include "relic/error.hpp"
#include "relic/lzh/pm_range.hpp"

namespace relic::lzh {

namespace {

// Literal codes 0-7 choose a band of move-to-front ranks; the extra bits give the rank in it.
constexpr Range RANK_BANDS[8] = {{0, 3}, {8, 3}, {16, 4}, {32, 5}, {64, 5}, {96, 5}, {128, 6}, {192, 6}};
// Copy codes 15-20 choose a band of lengths above the 2-16 that codes 0-14 give directly.
constexpr Range LENGTH_BANDS[6] = {{17, 3}, {25, 3}, {33, 5}, {65, 6}, {129, 7}, {256, 0}};

constexpr unsigned LITERAL_CODES = 8;
constexpr unsigned COPY_CODES = 21;
constexpr unsigned DIRECT_LENGTHS = 15;
constexpr unsigned LONGEST_COPY_CODE = 20;  // length 256 from the byte just before

}  // namespace

Pm2Decoder::Pm2Decoder(codecs::io::Reader& input) : bits_(input) {
    window_.fill(' ');
    // Until a distance table arrives, every distance is a plain 6-bit one.
    distances_.set_single(0);
    // Printable ASCII leads the list, then the controls, then the upper half in the order the
    // format's character sets make likely.
    size_t at = 0;
    for (auto [from, to] : {std::pair{0x20, 0x7F}, {0x00, 0x1F}, {0xA0, 0xDF}, {0x80, 0x9F}, {0xE0, 0xFF}})
        for (int v = from; v <= to; ++v) recent_[at++] = uint8_t(v);
}

bool Pm2Decoder::fail(const char* reason) {
    if (!failure_) failure_ = reason;
    return false;
}

void Pm2Decoder::put(uint8_t b, std::span<uint8_t> out, size_t& produced) {
    window_[pos_] = b;
    pos_ = (pos_ + 1) % WINDOW;
    out[produced++] = b;
    if (recent_[0] != b) {
        const auto* at = std::find(recent_.begin(), recent_.end(), b);
        std::memmove(recent_.data() + 1, recent_.data(), size_t(at - recent_.begin()));
        recent_[0] = b;
    }
    // The schedule counts every byte, the rest of a copy that runs past a point included, though
    // the tables themselves are read only before the next code.
    if (--until_rebuild_ == 0) {
        rebuild_due_ = true;
        until_rebuild_ = stage_ == 1 ? 1024 : stage_ == 2 ? 2048 : 4096;
    }
}

bool Pm2Decoder::read_code_table() {
    const unsigned count = bits_.bits(5);
    const unsigned shortest = bits_.bits(3);
    distances_used_ = count >= 10 && !(count == 29 && shortest == 0);
    if (shortest == 0) {
        // A table of one code that takes no bits.
        if (count == 0) return fail("bad code table");
        codes_.set_single(uint16_t(count - 1));
        return true;
    }
    const unsigned width_bits = bits_.bits(3);
    std::array<uint8_t, 31> lengths{};
    for (unsigned i = 0; i < count; ++i) {
        const unsigned v = bits_.bits(width_bits);
        lengths[i] = v == 0 ? 0 : uint8_t(shortest + v - 1);
    }
    if (!codes_.build(std::span<const uint8_t>(lengths).first(count))) return fail("bad code table");
    return true;
}

bool Pm2Decoder::read_distance_table(unsigned widths) {
    if (!distances_used_) return true;
    std::array<uint8_t, 8> lengths{};
    unsigned used = 0, last = 0;
    for (unsigned i = 0; i < widths; ++i) {
        lengths[i] = uint8_t(bits_.bits(3));
        if (lengths[i]) ++used, last = i;
    }
    if (used == 1) {
        distances_.set_single(uint16_t(last));
        return true;
    }
    if (!distances_.build(std::span<const uint8_t>(lengths).first(widths))) return fail("bad distance table");
    return true;
}

// The tables come at fixed output positions: at the start (code table and 5 distance widths),
// after 1 KiB (6 widths), 2 KiB (7), 4 KiB (a flag for a new code table, then 8 widths), and every
// 4 KiB after that (a flag for both tables anew).
bool Pm2Decoder::rebuild() {
    rebuild_due_ = false;
    switch (stage_++) {
        case 0:
            bits_.skip(1);  // the stream's first bit carries nothing
            until_rebuild_ = 1024;
            return read_code_table() && read_distance_table(5);
        case 1: return read_distance_table(6);
        case 2: return read_distance_table(7);
        case 3:
            if (bits_.bits(1) && !read_code_table()) return false;
            return read_distance_table(8);
        default:
            stage_ = 4;
            if (bits_.bits(1)) return read_code_table() && read_distance_table(8);
            return true;
    }
}

codecs::io::IoResult<size_t> Pm2Decoder::read(std::span<uint8_t> out) {
    size_t produced = 0;
    while (produced < out.size()) {
        if (match_left_ > 0) {
            const uint8_t b = window_[match_from_];
            match_from_ = (match_from_ + 1) % WINDOW;
            --match_left_;
            put(b, out, produced);
            continue;
        }
        if (failure_ || bits_.failed()) break;
        if (rebuild_due_ && !rebuild()) break;
        const int code = codes_.decode(bits_);
        if (code < 0 || unsigned(code) >= LITERAL_CODES + COPY_CODES) {
            fail("bad code");
            break;
        }
        if (unsigned(code) < LITERAL_CODES) {
            const Range band = RANK_BANDS[code];
            put(recent_[band.base + bits_.bits(band.extra_bits)], out, produced);
            continue;
        }
        const unsigned copy = unsigned(code) - LITERAL_CODES;
        size_t length = copy + 2;
        if (copy >= DIRECT_LENGTHS) {
            const Range band = LENGTH_BANDS[copy - DIRECT_LENGTHS];
            length = band.base + bits_.bits(band.extra_bits);
        }
        size_t distance = 0;  // from the byte just before
        if (copy == 0) {
            distance = bits_.bits(6);
        } else if (copy < LONGEST_COPY_CODE) {
            const int width = distances_.decode(bits_);
            if (width < 0) {
                fail("bad distance code");
                break;
            }
            if (width == 0) {
                distance = bits_.bits(6);
            } else {
                const unsigned extra = unsigned(width) + 5;
                distance = (size_t(1) << extra) + bits_.bits(extra);
            }
        }
        match_from_ = (pos_ + WINDOW - 1 - distance % WINDOW) % WINDOW;
        match_left_ = length;
    }
    if (produced > 0) return produced;
    if (auto& e = bits_.error()) return std::unexpected(*e);
    if (bits_.ran_dry()) failure_ = "unexpected end of input";
    if (failure_) return std::unexpected(Error::corrupt("while decompressing: " + *failure_).into_io());
    return produced;
}

}  // namespace relic::lzh

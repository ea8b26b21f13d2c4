// Deflate64 decoding: Deflate with a 64 KiB window, length code 285 meaning a base of 3 with 16
// extra bits, and distance codes 30 and 31 (14 extra bits each) reaching back to 65536 bytes.
#include <algorithm>
#include <array>
#include <optional>

#include "codecs/decoder_parts.hpp"
#include "codecs/huffman.hpp"
#include "codecs/pull_input.hpp"

namespace codecs::detail {

namespace {

constexpr size_t WINDOW = 1 << 16;
// Indexed by symbol - 257, with LENGTH_EXTRA giving the bits to add. Symbol 265 is index 8: base
// 11 and 1 extra bit, so 11 or 12. Symbol 285 is index 28: 3 plus 16 bits, so 3 to 65538.
constexpr std::array<uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Indexed by the distance symbol, with DIST_EXTRA for the added bits. Symbol 4 gives 5 or 6;
// symbol 31 gives at most 49153 + 16383 = 65536, exactly the window size.
constexpr std::array<uint16_t, 32> DIST_BASE = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<uint8_t, 32> DIST_EXTRA = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of its code length codes. Later entries can
// be left out and then count as 0.
constexpr std::array<uint8_t, 19> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A state machine that can stop at any output byte and go on at the next read(). Header picks the
// block type, Stored and Codes produce its data and return to Header, and Header moves to Done
// after the final block. A match is only recorded by codes(); read() has copy_match write it out.
// Every output byte also goes into the window, since later matches may refer to it.
class Deflate64Reader final : public io::Reader {
public:
    explicit Deflate64Reader(ReaderPtr input) : in_(std::move(input)), window_(WINDOW) {}

    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        size_t produced = 0;
        while (produced < out.size()) {
            // A pending match goes first: it comes before whatever the state would decode next,
            // and it may be left over from an earlier call whose buffer was full.
            if (match_len_) {
                produced += copy_match(out.subspan(produced));
                continue;
            }
            io::IoResult<bool> step = true;
            switch (state_) {
                case State::Header: step = block_header(); break;
                case State::Stored: step = stored(out, produced); break;
                case State::Codes: step = codes(out, produced); break;
                // The state stays Done, so later calls return 0, the end of the stream.
                case State::Done: return produced;
                case State::Failed: return std::unexpected(*pending_error_);
            }
            if (!step) {
                // Bytes already decoded are given first; the error comes at the next call.
                if (produced) {
                    pending_error_ = step.error();
                    state_ = State::Failed;
                    return produced;
                }
                return std::unexpected(step.error());
            }
        }
        return produced;
    }

private:
    enum class State : uint8_t { Header, Stored, Codes, Done, Failed };

    // Bit input: LSB first; past the end zero bytes are appended and counted, and using one of
    // them is a truncated stream.
    io::IoResult<void> refill(unsigned need) {
        // Real bits sit at the bottom of buf_ and padding above them. Padding needs no write to
        // buf_, because the right shifts in consume() leave zeros at the top.
        while (bits_ < need) {
            auto avail = in_.available();
            if (avail.empty()) {
                if (auto f = in_.fill(); !f) return f;
                avail = in_.available();
            }
            if (avail.empty()) {
                padding_ += 8;
                bits_ += 8;
                continue;
            }
            size_t take = 0;
            // At 56 bits or fewer a whole byte still fits in the 64-bit buffer.
            while (bits_ <= 56 && take < avail.size()) {
                buf_ |= uint64_t(avail[take++]) << bits_;
                bits_ += 8;
            }
            in_.consume(take);
        }
        return {};
    }
    // Needs n <= bits_, which a refill before it ensures. Fewer bits left than padding means that
    // padding was used. With 7 real and 8 padding bits, a 7-bit code leaves 8 and passes; an 8-bit
    // code leaves 7 and fails as truncated.
    io::IoResult<void> consume(unsigned n) {
        buf_ >>= n;
        bits_ -= n;
        if (bits_ < padding_) return io_fail(Error::unexpected_end());
        return {};
    }
    // n may be 0, as for length and distance codes without extra bits: nothing is read and the
    // value is 0.
    io::IoResult<uint32_t> take(unsigned n) {
        if (auto r = refill(n); !r) return std::unexpected(r.error());
        const uint32_t v = uint32_t(buf_ & ((uint64_t(1) << n) - 1));
        if (auto r = consume(n); !r) return std::unexpected(r.error());
        return v;
    }
    io::IoResult<uint16_t> symbol(const HuffmanTable& t) {
        // Asks for the longest code before the real length is known. Near the end of the input
        // this may add padding, which does no harm unless consume() has to use it.
        if (auto r = refill(HuffmanTable::MAX_BITS); !r) return std::unexpected(r.error());
        const auto e = t.decode(uint32_t(buf_));
        if (e.length == 0) return io_fail(Error::corrupt("invalid Deflate64 code"));
        if (auto r = consume(e.length); !r) return std::unexpected(r.error());
        return e.symbol;
    }

    void put(uint8_t b, std::span<uint8_t> out, size_t& produced) {
        out[produced++] = b;
        window_[wpos_] = b;
        wpos_ = (wpos_ + 1) & (WINDOW - 1);
        if (filled_ < WINDOW) ++filled_;
    }

    // Copies byte by byte because source and target may overlap: distance 3 and length 5 after
    // "abc" give "abcab". If out is too small, the rest stays in match_len_; the distance remains
    // right because wpos_ has moved on by the same amount.
    size_t copy_match(std::span<uint8_t> out) {
        const size_t n = std::min<size_t>(match_len_, out.size());
        // Unsigned wrap and the mask handle a source before the window's start: position 10 with
        // distance 20 gives 65526. Distance 65536 gives wpos_ itself, the oldest byte, which the
        // loop reads before overwriting it.
        size_t from = (wpos_ - match_dist_) & (WINDOW - 1);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = window_[from];
            from = (from + 1) & (WINDOW - 1);
            out[i] = b;
            window_[wpos_] = b;
            wpos_ = (wpos_ + 1) & (WINDOW - 1);
        }
        filled_ = std::min(WINDOW, filled_ + n);
        match_len_ -= uint32_t(n);
        return n;
    }

    io::IoResult<bool> block_header() {
        // Tested at the next header, so the final block's data has been given out by then.
        if (final_) {
            state_ = State::Done;
            return true;
        }
        auto h = take(3);
        if (!h) return std::unexpected(h.error());
        // Bit 0 marks the final block and the two bits above it are the type: 5 (binary 101) is a
        // final block of type 2.
        final_ = *h & 1;
        switch (*h >> 1) {
            case 0: {
                // Stored: skip to a byte boundary, then LEN and its complement.
                auto skip = take(bits_ % 8);
                if (!skip) return std::unexpected(skip.error());
                auto len = take(16);
                if (!len) return std::unexpected(len.error());
                auto nlen = take(16);
                if (!nlen) return std::unexpected(nlen.error());
                if ((*len ^ 0xFFFF) != *nlen) return io_fail(Error::corrupt("Deflate64 stored block length"));
                stored_left_ = *len;
                state_ = State::Stored;
                return true;
            }
            case 1: {
                // The fixed code. Symbols 286 and 287 take part so that the code is complete, but
                // codes() rejects them as lengths.
                std::array<uint8_t, 288> lit{};
                std::fill(lit.begin(), lit.begin() + 144, 8);
                std::fill(lit.begin() + 144, lit.begin() + 256, 9);
                std::fill(lit.begin() + 256, lit.begin() + 280, 7);
                std::fill(lit.begin() + 280, lit.end(), 8);
                std::array<uint8_t, 32> dist;
                dist.fill(5);
                lit_.build(lit);
                dist_.build(dist);
                state_ = State::Codes;
                return true;
            }
            case 2: return dynamic_tables();
            default: return io_fail(Error::corrupt("invalid Deflate64 block type"));
        }
    }

    io::IoResult<bool> dynamic_tables() {
        auto hlit = take(5), hdist = take(5), hclen = take(4);
        if (!hlit || !hdist || !hclen) return io_fail(Error::unexpected_end());
        const unsigned nlit = *hlit + 257, ndist = *hdist + 1, nclen = *hclen + 4;
        // The 5-bit field allows up to 288, but only 286 symbols are valid. This bound also keeps
        // lens large enough, with at most 32 distance lengths behind.
        if (nlit > 286) return io_fail(Error::corrupt("Deflate64 literal count"));
        std::array<uint8_t, 19> clen{};
        for (unsigned i = 0; i < nclen; ++i) {
            auto l = take(3);
            if (!l) return std::unexpected(l.error());
            clen[CODE_LENGTH_ORDER[i]] = uint8_t(*l);
        }
        HuffmanTable cl;
        if (!cl.build(clen)) return io_fail(Error::corrupt("Deflate64 code length codes"));
        std::array<uint8_t, 286 + 32> lens{};
        unsigned i = 0;
        // Literal and distance lengths form one sequence, so a repeat may run across the border
        // between them. Symbols below 16 are lengths themselves; 16 repeats the previous length 3
        // to 6 times, 17 gives 3 to 10 zeros and 18 gives 11 to 138.
        while (i < nlit + ndist) {
            auto s = symbol(cl);
            if (!s) return std::unexpected(s.error());
            if (*s < 16) {
                lens[i++] = uint8_t(*s);
                continue;
            }
            unsigned repeat;
            uint8_t value = 0;
            if (*s == 16) {
                if (i == 0) return io_fail(Error::corrupt("Deflate64 repeat without a length"));
                value = lens[i - 1];
                auto r = take(2);
                if (!r) return std::unexpected(r.error());
                repeat = 3 + *r;
            } else if (*s == 17) {
                auto r = take(3);
                if (!r) return std::unexpected(r.error());
                repeat = 3 + *r;
            } else {
                auto r = take(7);
                if (!r) return std::unexpected(r.error());
                repeat = 11 + *r;
            }
            // Must come before the fill, which would otherwise write beyond the declared lengths.
            if (i + repeat > nlit + ndist) return io_fail(Error::corrupt("Deflate64 code lengths overflow"));
            std::fill_n(lens.begin() + i, repeat, value);
            i += repeat;
        }
        // Symbol 256 is what ends a block. The index is always within the literal lengths, as nlit
        // is at least 257.
        if (lens[256] == 0) return io_fail(Error::corrupt("Deflate64 block without an end code"));
        if (!lit_.build(std::span(lens).first(nlit)) || !dist_.build(std::span(lens).subspan(nlit, ndist)))
            return io_fail(Error::corrupt("invalid Deflate64 code lengths"));
        state_ = State::Codes;
        return true;
    }

    io::IoResult<bool> stored(std::span<uint8_t> out, size_t& produced) {
        while (stored_left_ && produced < out.size()) {
            // Whole bytes that refill() already moved into the bit buffer come before those still
            // in in_, so they are used up first. Padding doesn't count as data.
            if (bits_ >= 8 + padding_) {
                auto b = take(8);
                if (!b) return std::unexpected(b.error());
                put(uint8_t(*b), out, produced);
                --stored_left_;
                continue;
            }
            if (bits_ > padding_) return io_fail(Error::corrupt("Deflate64 stored block misaligned"));
            // Padding is added only once the input has run dry, so there is nothing left to copy.
            if (padding_) return io_fail(Error::unexpected_end());
            auto avail = in_.available();
            if (avail.empty()) {
                if (auto f = in_.fill(); !f) return std::unexpected(f.error());
                avail = in_.available();
                if (avail.empty()) return io_fail(Error::unexpected_end());
            }
            const size_t n = std::min<size_t>({avail.size(), size_t(stored_left_), out.size() - produced});
            for (size_t k = 0; k < n; ++k) put(avail[k], out, produced);
            in_.consume(n);
            stored_left_ -= uint32_t(n);
        }
        // Also reached at once for a stored block of length 0.
        if (!stored_left_) state_ = State::Header;
        return true;
    }

    io::IoResult<bool> codes(std::span<uint8_t> out, size_t& produced) {
        while (produced < out.size()) {
            auto s = symbol(lit_);
            if (!s) return std::unexpected(s.error());
            if (*s < 256) {
                put(uint8_t(*s), out, produced);
                continue;
            }
            if (*s == 256) {
                state_ = State::Header;
                return true;
            }
            // Can't go below zero, since literals and 256 were handled above.
            const unsigned li = *s - 257;
            if (li >= LENGTH_BASE.size()) return io_fail(Error::corrupt("invalid Deflate64 length code"));
            auto le = take(LENGTH_EXTRA[li]);
            if (!le) return std::unexpected(le.error());
            auto d = symbol(dist_);
            if (!d) return std::unexpected(d.error());
            if (*d >= 32) return io_fail(Error::corrupt("invalid Deflate64 distance code"));
            auto de = take(DIST_EXTRA[*d]);
            if (!de) return std::unexpected(de.error());
            const uint32_t dist = DIST_BASE[*d] + *de;
            // filled_ counts the bytes written so far, up to the window size. A larger distance
            // would copy window bytes that were never output.
            if (dist > filled_) return io_fail(Error::corrupt("Deflate64 distance before the start"));
            match_len_ = LENGTH_BASE[li] + *le;
            match_dist_ = dist;
            // Returns after each match so that read() copies it before the next symbol is decoded;
            // the state stays Codes.
            return true;
        }
        return true;
    }

    PullInput in_;
    uint64_t buf_ = 0;
    unsigned bits_ = 0;
    // How many of bits_ are made-up zeros beyond the end of the input; bits_ - padding_ is the
    // real data left.
    unsigned padding_ = 0;
    std::vector<uint8_t> window_;
    size_t wpos_ = 0;
    size_t filled_ = 0;
    State state_ = State::Header;
    // Set while the last block is being decoded; block_header() acts on it when that block is
    // over.
    bool final_ = false;
    uint32_t stored_left_ = 0;
    uint32_t match_len_ = 0;
    uint32_t match_dist_ = 0;
    // Rebuilt for each fixed or dynamic block and kept between read() calls while that block
    // lasts.
    HuffmanTable lit_, dist_;
    std::optional<io::IoError> pending_error_;
};

}  // namespace

// Takes no options: decoding ends with the final block, and make_decoder adds the size check when
// the size is known.
Result<ReaderPtr> make_deflate64(ReaderPtr input) { return std::make_unique<Deflate64Reader>(std::move(input)); }

}  // namespace codecs::detail

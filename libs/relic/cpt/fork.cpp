// One fork of a Compact Pro file: the RLE stage (0x81 escapes) alone, or behind LZ77 blocks with
// three Huffman trees each over an 8 KiB history.
#include <array>
#include <optional>
#include <vector>

#include "codecs/try.hpp"
#include "relic/codec/huff.hpp"
#include "relic/cpt/cpt.hpp"
#include "relic/util/copy.hpp"

namespace relic::cpt {

namespace {

constexpr size_t RLE_READ = 8192;
constexpr size_t HISTORY = 8192;
// A literal costs 2 units and a match 3, whatever its length, so a block of literals alone ends
// after 65,528 symbols. A match may carry the count past the limit.
constexpr uint32_t BLOCK_UNITS = 0x1FFF0;
// Upper bounds for the three trees. 128 offset symbols times the 64 values of the 6 low bits make
// 8192, so a decoded distance stays below HISTORY.
constexpr unsigned LITERAL_SYMBOLS = 256, LENGTH_SYMBOLS = 64, OFFSET_SYMBOLS = 128;
constexpr uint32_t FAST_BITS = 8;

Error end_of_stream() { return Error::corrupt("unexpected end of CPT stream"); }

// The run-length stage: 0x81 0x82 n repeats the last byte n - 1 more times (n = 0: the bytes 81 82
// themselves); output stops at the wanted count and is handed on in pieces.
class RleDecoder {
public:
    // The reserve is only a starting size, and out_ may outgrow it, since one run adds up to 254
    // bytes. The output callable is held by reference and must outlive the decoder.
    RleDecoder(uint64_t wanted, const ForkOutput& output) : wanted_(wanted), output_(output) {
        out_.reserve(size_t(std::min<uint64_t>(wanted, util::COPY_CHUNK) + 256));
    }

    void push(uint8_t x) {
        if (wanted_ == 0) return;
        switch (state_) {
            case State::Normal:
                // An 0x81 met when a single byte is still wanted is plain data, because no escape
                // could follow it. Escape and Run are therefore entered with at least two bytes
                // wanted.
                if (x == 0x81 && wanted_ > 1) {
                    state_ = State::Escape;
                    return;
                }
                emit(x);
                return;
            case State::Escape:
                if (x == 0x82) {
                    state_ = State::Run;
                    return;
                }
                emit(0x81);
                if (wanted_ == 0) return;
                // The first 0x81 was plain data, but the second may open an escape of its own, so
                // the state stays. Input 81 81 82 03 gives one 81 from the first byte and two more
                // from the run.
                if (x == 0x81 && wanted_ > 1) return;
                state_ = State::Normal;
                emit(x);
                return;
            case State::Run:
                state_ = State::Normal;
                if (x == 0) {
                    emit(0x81);
                    if (wanted_ != 0) emit(0x82);
                    return;
                }
                // The byte to repeat is already out once, hence the start at 1: 41 81 82 04 yields
                // four 41s, and a count of 1 adds nothing. A run longer than what is wanted is cut
                // off.
                for (unsigned i = 1; i < x && wanted_ != 0; ++i) emit(last_);
                return;
        }
    }
    bool full() const { return wanted_ == 0; }
    // Hands on what has gathered once it is a whole piece, or everything when asked.
    Result<void> flush(bool all = false) {
        if (out_.empty() || (!all && out_.size() < util::COPY_CHUNK)) return {};
        ZK_CHECK(output_(out_));
        out_.clear();
        return {};
    }

private:
    enum class State : uint8_t { Normal, Escape, Run };
    void emit(uint8_t b) {
        out_.push_back(b);
        last_ = b;
        --wanted_;
    }
    uint64_t wanted_;
    const ForkOutput& output_;
    std::vector<uint8_t> out_;
    State state_ = State::Normal;
    uint8_t last_ = 0;
};

// The packed bytes of the fork in order, through a small buffer.
class ForkBytes {
public:
    explicit ForkBytes(SharedSource window) : window_(std::move(window)), buffer_(RLE_READ) {}
    // The next byte; nothing past the end of the fork.
    Result<std::optional<uint8_t>> next() {
        if (pos_ == len_) {
            auto got = window_.read_at(offset_, buffer_);
            if (!got) return std::unexpected(Error::from_io(got.error()));
            if (*got == 0) return std::optional<uint8_t>{};
            offset_ += *got;
            pos_ = 0;
            len_ = *got;
        }
        return std::optional<uint8_t>(buffer_[pos_++]);
    }
    Result<uint8_t> required() {
        ZK_TRY(b, next());
        if (!b) return std::unexpected(end_of_stream());
        return *b;
    }
    // A whole buffer of raw bytes for the RLE-only path; empty at the end.
    Result<std::span<const uint8_t>> chunk() {
        if (pos_ == len_) {
            auto got = window_.read_at(offset_, buffer_);
            if (!got) return std::unexpected(Error::from_io(got.error()));
            offset_ += *got;
            pos_ = 0;
            len_ = *got;
        }
        // The piece points into buffer_ and is overwritten by the next refill, so it must be used
        // up before another call. It counts as consumed at once.
        auto piece = std::span<const uint8_t>(buffer_).subspan(pos_, len_ - pos_);
        pos_ = len_;
        return piece;
    }

private:
    SharedSource window_;
    std::vector<uint8_t> buffer_;
    uint64_t offset_ = 0;
    size_t pos_ = 0, len_ = 0;
};

// MSB first over 16-bit units, always at least 16 bits ahead; bytes past the fork count as 0.
class BitReader {
public:
    explicit BitReader(ForkBytes& bytes) : bytes_(bytes) {}

    // Unread bits sit at the top of window_. The first unit must exist, unlike later ones, which
    // are filled with zeros past the end.
    Result<void> start() {
        ZK_TRY(hi, bytes_.required());
        ZK_TRY(lo, bytes_.required());
        window_ = (uint32_t(hi) << 24) | (uint32_t(lo) << 16);
        valid_ = 16;
        return {};
    }
    Result<unsigned> read_bit() {
        // The refill waits until a bit is wanted with exactly 16 left. The timing matters beyond
        // this reader: the next block's trees start at the byte after the last unit fetched, so
        // fetching earlier or later would misplace them.
        if (valid_ == 16) {
            ZK_TRY(unit, next_unit());
            window_ |= unit;
            valid_ = 32;
        }
        const unsigned bit = window_ >> 31;
        window_ <<= 1;
        --valid_;
        return bit;
    }
    Result<uint32_t> read6() {
        const uint32_t v = window_ >> 26;
        window_ <<= 6;
        valid_ -= 6;
        if (valid_ < 16) {
            ZK_TRY(unit, next_unit());
            // The new unit goes right below the bits still held: with 16 bits before the read, 10
            // remain and the unit is shifted left by 6, leaving 26.
            window_ |= unit << (16 - valid_);
            valid_ += 16;
        }
        return v;
    }

private:
    Result<uint32_t> next_unit() {
        ZK_TRY(hi, bytes_.next());
        ZK_TRY(lo, bytes_.next());
        return (uint32_t(hi.value_or(0)) << 8) | lo.value_or(0);
    }
    ForkBytes& bytes_;
    uint32_t window_ = 0;
    unsigned valid_ = 0;
};

// A tree is a count byte k, then k bytes of two 4-bit code lengths each, high half first: 0x35
// gives lengths 3 and 5. If all lengths are zero the result is empty, which is no error until a
// symbol is asked of it, so a block without matches can leave two trees empty.
Result<std::optional<codec::huff::Table>> read_tree(ForkBytes& bytes, unsigned max_symbols) {
    ZK_TRY(k, bytes.required());
    if (2u * k > max_symbols) return std::unexpected(Error::corrupt("bad CPT Huffman tree size"));
    std::vector<uint8_t> lengths(2u * k);
    bool any = false;
    for (unsigned i = 0; i < k; ++i) {
        ZK_TRY(b, bytes.required());
        lengths[2 * i] = b >> 4;
        lengths[2 * i + 1] = b & 0x0F;
        any = any || b != 0;
    }
    if (!any) return std::optional<codec::huff::Table>{};
    codec::huff::Table table(FAST_BITS);
    if (!table.build(lengths)) return std::unexpected(Error::corrupt("over-subscribed CPT Huffman tree"));
    return std::optional<codec::huff::Table>(std::move(table));
}

Result<uint16_t> read_symbol(BitReader& bits, const std::optional<codec::huff::Table>& tree) {
    if (!tree) return std::unexpected(Error::corrupt("empty CPT Huffman tree"));
    ZK_TRY(symbol, tree->lookup_serial([&] { return bits.read_bit(); }));
    if (!symbol) return std::unexpected(Error::corrupt("bad CPT LZH Huffman code"));
    return *symbol;
}

// Input left over once the wanted count is reached is ignored, while input that ends before it is
// an error. The last partial piece stays in rle for decode_fork to flush.
Result<void> decode_rle_only(ForkBytes& bytes, RleDecoder& rle) {
    while (!rle.full()) {
        ZK_TRY(piece, bytes.chunk());
        if (piece.empty()) return std::unexpected(Error::corrupt("truncated CPT RLE stream"));
        for (size_t i = 0; i < piece.size() && !rle.full(); ++i) rle.push(piece[i]);
        ZK_CHECK(rle.flush());
    }
    return {};
}

Result<void> decode_lzh(ForkBytes& bytes, RleDecoder& rle) {
    // The history lives across blocks and holds the bytes before run-length decoding, not the
    // final output. It starts as zeros, which is what a match reaching back before the first byte
    // copies.
    std::array<uint8_t, HISTORY> ring{};
    // Wraps at 65,536, a multiple of HISTORY, so the masked index runs on without a jump.
    uint16_t position = 0;
    while (!rle.full()) {
        ZK_TRY(literals, read_tree(bytes, LITERAL_SYMBOLS));
        ZK_TRY(lengths, read_tree(bytes, LENGTH_SYMBOLS));
        ZK_TRY(offsets, read_tree(bytes, OFFSET_SYMBOLS));
        // Each block gets a new reader, and bits the old one had fetched but not used are dropped.
        // On a cut-off fork the current block may run on with zero bits, but the next tree then
        // fails for lack of bytes.
        BitReader bits(bytes);
        ZK_CHECK(bits.start());
        uint32_t units = 0;
        while (units < BLOCK_UNITS && !rle.full()) {
            ZK_TRY(is_literal, bits.read_bit());
            if (is_literal) {
                ZK_TRY(symbol, read_symbol(bits, literals));
                ring[position++ & (HISTORY - 1)] = uint8_t(symbol);
                rle.push(uint8_t(symbol));
                units += 2;
            } else {
                ZK_TRY(length, read_symbol(bits, lengths));
                ZK_TRY(high, read_symbol(bits, offsets));
                ZK_TRY(low, bits.read6());
                const uint32_t distance = uint32_t(high) * 64 + low;
                for (uint32_t i = 0; i < length && !rle.full(); ++i) {
                    // Copying byte by byte lets a match read what it has just written: distance 1
                    // repeats the last byte. Distance 0 reads the slot about to be overwritten,
                    // the byte 8192 back.
                    const uint8_t b = ring[(position - distance) & (HISTORY - 1)];
                    ring[position++ & (HISTORY - 1)] = b;
                    rle.push(b);
                }
                units += 3;
            }
            ZK_CHECK(rle.flush());
        }
    }
    return {};
}

}  // namespace

Result<void> decode_fork(const SharedSource& archive, uint64_t offset, uint64_t packed_length, uint64_t unpacked_length,
                         bool lzh, const ForkOutput& output) {
    // An empty fork succeeds without reading its packed bytes or calling output.
    if (unpacked_length == 0) return {};
    ForkBytes bytes(archive.window(offset, packed_length));
    RleDecoder rle(unpacked_length, output);
    ZK_CHECK(lzh ? decode_lzh(bytes, rle) : decode_rle_only(bytes, rle));
    // Hands on the rest that never filled a whole piece. On a decoding error this is not reached,
    // though earlier pieces may already have gone out.
    return rle.flush(true);
}

}  // namespace relic::cpt

// 7z's PPMd H streams: the model of ppmd_h.hpp behind the 7z range coder (a zero byte, then the
// 32-bit code; the encoder ends with five shifts of its low value and writes no end marker).
#include "codecs/decoder_parts.hpp"
#include "codecs/encoder_parts.hpp"
#include "codecs/ppmd_h.hpp"
#include "codecs/ppmd_h_range.hpp"
#include "codecs/pull_input.hpp"

namespace codecs::detail {

namespace {

// The encoder shifts bytes out until its range is at least this large, so dividing by a symbol
// total keeps enough precision.
constexpr uint32_t TOP = 1u << 24;

class PpmdHReader final : public io::Reader {
public:
    PpmdHReader(ReaderPtr input, std::unique_ptr<ppmd_h::Model> model) : in_(std::move(input)), rc_(in_), model_(std::move(model)) {}

    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (done_) return size_t(0);
        // The coder's start bytes are read on the first read(), so constructing the reader touches
        // no input and a bad start shows up here.
        if (!started_) {
            started_ = true;
            auto ok = rc_.init();
            if (!ok) return std::unexpected(ok.error());
            if (!*ok) return io_fail(Error::corrupt("invalid PPMd stream start"));
        }
        const auto got = model_->decode(rc_, out);
        // Input errors come first, then the end of the data, then the model's verdict: symbols
        // decoded after the input failed mean nothing.
        if (rc_.error()) return std::unexpected(*rc_.error());
        if (rc_.failed()) return io_fail(Error::unexpected_end());
        if (got.end == -2) return io_fail(Error::corrupt("invalid PPMd data"));
        // Bytes decoded ahead of the end marker are still returned by this call; the next one
        // returns 0.
        if (got.end == -1) done_ = true;
        return got.count;
    }

private:
    // Declared before rc_, which is constructed from it.
    PullInput in_;
    ppmd_h::SevenZipRangeDecoder rc_;
    std::unique_ptr<ppmd_h::Model> model_;
    bool started_ = false;
    bool done_ = false;
};

class SevenZipRangeEncoder final : public ppmd_h::RangeEncoder {
public:
    void encode(uint32_t start, uint32_t size, uint32_t total) override {
        // One unit of the total is range_ / total, rounded down. With range_ 0x1000000 and total
        // 256 it is 0x10000, so start 2 and size 3 add 0x20000 to low_ and leave a range of
        // 0x30000.
        low_ += uint64_t(start) * (range_ /= total);
        range_ *= size;
        normalize();
    }
    void encode_bit_0(uint32_t size0) override {
        range_ = (range_ >> 14) * size0;
        normalize();
    }
    void encode_bit_1(uint32_t size0) override {
        const uint32_t bound = (range_ >> 14) * size0;
        low_ += bound;
        // Bit 1 takes all that bit 0 left, including the remainder lost in the shift.
        range_ -= bound;
        normalize();
    }
    void flush() {
        // Five shifts push out the cached byte and the four bytes of low_, enough for the decoder
        // to resolve the last symbol.
        for (int i = 0; i < 5; ++i) shift_low();
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    void normalize() {
        while (range_ < TOP) {
            range_ <<= 8;
            shift_low();
        }
    }
    // A byte can leave only when no later carry can change it. Bytes of 0xFF would pass a carry
    // on, so they are merely counted in cache_size_ behind cache_. With cache_ 0x12, cache_size_ 3
    // and low_ 0x134000000, the carry turns 12 FF FF into 13 00 00, and 0x34 becomes the new
    // cache_.
    void shift_low() {
        if (uint32_t(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            uint8_t temp = cache_;
            do {
                bytes_.push_back(uint8_t(temp + uint8_t(low_ >> 32)));
                temp = 0xFF;
            } while (--cache_size_ != 0);
            cache_ = uint8_t(uint32_t(low_) >> 24);
        }
        ++cache_size_;
        low_ = uint32_t(low_) << 8;
    }

    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFF;
    uint8_t cache_ = 0;
    // Starting at 1 with cache_ 0 makes the first shift write the zero byte that opens the stream.
    uint64_t cache_size_ = 1;
    std::vector<uint8_t> bytes_;
};

class PpmdHWriter final : public Encoder {
public:
    PpmdHWriter(io::Writer& out, std::unique_ptr<ppmd_h::Model> model, ppmd_h::Properties props)
        : out_(out), model_(std::move(model)), props_(props) {
        model_->restart(props.order);
    }

    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return io_fail(Error::unsupported("writing after finish"));
        for (uint8_t b : data) {
            model_->encode_symbol(rc_, b);
            // Output is passed on in blocks of about 64 KiB instead of per symbol.
            if (rc_.bytes().size() >= (1 << 16))
                if (auto r = drain(); !r) return r;
        }
        return {};
    }
    io::IoResult<void> finish() override {
        if (finished_) return {};
        finished_ = true;
        rc_.flush();
        return drain();
    }
    std::vector<uint8_t> properties() const override {
        return {uint8_t(props_.order), uint8_t(props_.memory), uint8_t(props_.memory >> 8), uint8_t(props_.memory >> 16),
                uint8_t(props_.memory >> 24)};
    }

private:
    io::IoResult<void> drain() {
        auto& b = rc_.bytes();
        auto r = out_.write(b);
        // The buffer is emptied even when the write failed, so those bytes are not sent again.
        b.clear();
        return r;
    }
    io::Writer& out_;
    std::unique_ptr<ppmd_h::Model> model_;
    ppmd_h::Properties props_;
    SevenZipRangeEncoder rc_;
    bool finished_ = false;
};

}  // namespace

Result<uint64_t> ppmd_h_memory(const DecoderOptions& options) {
    auto p = ppmd_h::Properties::parse(options.properties);
    if (!p) return fail(p.error());
    return uint64_t(p->memory) + ppmd_h::Model::OVERHEAD;
}

Result<ReaderPtr> make_ppmd_h_decoder(ReaderPtr input, const DecoderOptions& options) {
    auto p = ppmd_h::Properties::parse(options.properties);
    if (!p) return fail(p.error());
    auto model = ppmd_h::Model::create(p->memory);
    if (!model) return fail(model.error());
    (*model)->restart(p->order);
    return std::make_unique<PpmdHReader>(std::move(input), std::move(*model));
}

Result<EncoderPtr> make_ppmd_h_encoder(io::Writer& out, const EncoderOptions& options) {
    ppmd_h::Properties p{options.ppmd_order, options.ppmd_memory};
    const std::vector<uint8_t> bytes = {uint8_t(p.order), uint8_t(p.memory), uint8_t(p.memory >> 8), uint8_t(p.memory >> 16),
                                        uint8_t(p.memory >> 24)};
    // Parsing the packed bytes applies the decoder's limits to the encoder. The order is packed
    // into one byte, so 258 would pass as 2; hence the separate test against 255.
    if (auto check = ppmd_h::Properties::parse(bytes); !check || options.ppmd_order > 255) return fail(Error::unsupported("PPMd order or memory size"));
    auto model = ppmd_h::Model::create(p.memory);
    if (!model) return fail(model.error());
    return std::make_unique<PpmdHWriter>(out, std::move(*model), p);
}

}  // namespace codecs::detail

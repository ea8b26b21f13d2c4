// 7z's PPMd H streams: the model of ppmd_h.hpp behind the 7z range coder (a zero byte, then the
// 32-bit code; the encoder ends with five shifts of its low value and writes no end marker).
#include "codecs/decoder_parts.hpp"
#include "codecs/encoder_parts.hpp"
#include "codecs/ppmd_h.hpp"
#include "codecs/pull_input.hpp"

namespace codecs::detail {

namespace {

constexpr uint32_t TOP = 1u << 24;
// A complete stream holds every byte its decoder reads; a few zero bytes past the end are
// tolerated only because some writers drop the last flush byte when it is zero.
constexpr unsigned MAX_PADDING = 4;

class SevenZipRangeDecoder final : public ppmd_h::RangeDecoder {
public:
    explicit SevenZipRangeDecoder(PullInput& in) : in_(in) {}

    io::IoResult<bool> init() {
        auto first = next();
        if (!first) return std::unexpected(first.error());
        code_ = 0;
        range_ = 0xFFFFFFFF;
        for (int i = 0; i < 4; ++i) {
            auto b = next();
            if (!b) return std::unexpected(b.error());
            code_ = (code_ << 8) | *b;
        }
        return *first == 0 && code_ < 0xFFFFFFFF;
    }

    uint32_t get_threshold(uint32_t total) override { return code_ / (range_ /= total); }
    void decode(uint32_t start, uint32_t size) override {
        code_ -= start * range_;
        range_ *= size;
        normalize();
    }
    uint32_t decode_bit(uint32_t size0, uint32_t total) override {
        const uint32_t bound = (range_ / total) * size0;
        uint32_t bit;
        if (code_ < bound) {
            bit = 0;
            range_ = bound;
        } else {
            bit = 1;
            code_ -= bound;
            range_ -= bound;
        }
        normalize();
        return bit;
    }

    bool overran() const { return padding_ > MAX_PADDING; }
    const std::optional<io::IoError>& error() const { return error_; }

private:
    // The range coder's interface cannot fail, so input errors are kept and checked per symbol.
    io::IoResult<uint32_t> next() {
        auto b = in_.byte();
        if (!b) return std::unexpected(b.error());
        if (*b < 0) {
            ++padding_;
            return 0u;
        }
        return uint32_t(*b);
    }
    uint32_t next_or_zero() {
        auto b = next();
        if (!b) {
            if (!error_) error_ = b.error();
            return 0;
        }
        return *b;
    }
    void normalize() {
        if (range_ < TOP) {
            code_ = (code_ << 8) | next_or_zero();
            range_ <<= 8;
            if (range_ < TOP) {
                code_ = (code_ << 8) | next_or_zero();
                range_ <<= 8;
            }
        }
    }

    PullInput& in_;
    uint32_t code_ = 0, range_ = 0xFFFFFFFF;
    unsigned padding_ = 0;
    std::optional<io::IoError> error_;
};

class PpmdHReader final : public io::Reader {
public:
    PpmdHReader(ReaderPtr input, std::unique_ptr<ppmd_h::Model> model) : in_(std::move(input)), rc_(in_), model_(std::move(model)) {}

    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (done_) return size_t(0);
        if (!started_) {
            started_ = true;
            auto ok = rc_.init();
            if (!ok) return std::unexpected(ok.error());
            if (!*ok) return io_fail(Error::corrupt("invalid PPMd stream start"));
        }
        size_t n = 0;
        for (; n < out.size(); ++n) {
            const int sym = model_->decode_symbol(rc_);
            if (rc_.error()) return std::unexpected(*rc_.error());
            if (rc_.overran()) return io_fail(Error::unexpected_end());
            if (sym < 0) {
                if (sym != -1) return io_fail(Error::corrupt("invalid PPMd data"));
                done_ = true;
                break;
            }
            out[n] = uint8_t(sym);
        }
        return n;
    }

private:
    PullInput in_;
    SevenZipRangeDecoder rc_;
    std::unique_ptr<ppmd_h::Model> model_;
    bool started_ = false;
    bool done_ = false;
};

class SevenZipRangeEncoder final : public ppmd_h::RangeEncoder {
public:
    void encode(uint32_t start, uint32_t size, uint32_t total) override {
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
        range_ -= bound;
        normalize();
    }
    void flush() {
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
    if (auto check = ppmd_h::Properties::parse(bytes); !check || options.ppmd_order > 255) return fail(Error::unsupported("PPMd order or memory size"));
    auto model = ppmd_h::Model::create(p.memory);
    if (!model) return fail(model.error());
    return std::make_unique<PpmdHWriter>(out, std::move(*model), p);
}

}  // namespace codecs::detail

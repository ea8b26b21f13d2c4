// RAR 2.9's PPMd blocks on the shared variant H model: RAR's carry-less range coder over the LZ
// decoder's input, and the block header that sizes and restarts the model.
#include "containers/rar/v4/ppm.hpp"

#include "codecs/ppmd_h.hpp"

namespace containers::rar::v4 {
namespace {

class RarRangeDecoder final : public codecs::ppmd_h::RangeDecoder {
public:
    void start(BitInput& in) {
        in_ = &in;
        low_ = code_ = 0;
        range_ = 0xffffffff;
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | in.byte();
    }
    uint32_t get_threshold(uint32_t total) override { return (code_ - low_) / (range_ /= total); }
    void decode(uint32_t start, uint32_t size) override {
        low_ += start * range_;
        range_ *= size;
        normalize();
    }
    uint32_t decode_bit(uint32_t size0, uint32_t total) override {
        if (get_threshold(total) < size0) {
            decode(0, size0);
            return 0;
        }
        decode(size0, total - size0);
        return 1;
    }

private:
    static constexpr uint32_t kTop = 1u << 24, kBot = 1u << 15;
    void normalize() {
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= kTop) {
                if (range_ >= kBot) break;
                range_ = (0u - low_) & (kBot - 1);
            }
            code_ = (code_ << 8) | in_->byte();
            range_ <<= 8;
            low_ <<= 8;
        }
    }
    BitInput* in_ = nullptr;
    uint32_t low_ = 0, code_ = 0, range_ = 0;
};

}  // namespace

struct PpmModel::State {
    std::unique_ptr<codecs::ppmd_h::Model> model;
    uint32_t memory = 0;
    RarRangeDecoder coder;
};

PpmModel::PpmModel() : state_(std::make_unique<State>()) {}
PpmModel::~PpmModel() = default;

PpmModel::Init PpmModel::init(BitInput& in, int& esc_char, uint64_t memory_limit) {
    State& s = *state_;
    unsigned flags = in.byte();
    bool reset = (flags & 0x20) != 0;
    unsigned megabytes = 0;
    if (reset) megabytes = in.byte() + 1u;
    else if (!s.model) return Init::Failed;  // a block that continues a model never started
    if (flags & 0x40) esc_char = in.byte();
    s.coder.start(in);
    if (reset) {
        unsigned order = (flags & 0x1f) + 1;
        if (order > 16) order = 16 + (order - 16) * 3;
        if (order == 1) {
            s.model.reset();
            return Init::Failed;
        }
        uint32_t memory = megabytes << 20;
        if (memory + codecs::ppmd_h::Model::OVERHEAD > memory_limit) return Init::TooLarge;
        if (!s.model || s.memory != memory) {
            s.model.reset();
            auto m = codecs::ppmd_h::Model::create(memory);
            if (!m) return Init::TooLarge;
            s.model = std::move(*m);
            s.memory = memory;
        }
        s.model->restart(order);
    }
    return Init::Ok;
}

int PpmModel::decode_char() {
    int c = state_->model->decode_symbol(state_->coder);
    return c < 0 ? -1 : c;
}

}  // namespace containers::rar::v4

// RAR 2.9's PPMd blocks on the shared variant H model: the carry-less range coder over the LZ
// decoder's input, and the block header that sizes and restarts the model.
#include "containers/rar/v4/ppm.hpp"

#include "codecs/ppmd_carryless.hpp"
#include "codecs/ppmd_h.hpp"

namespace containers::rar::v4 {

struct PpmModel::State {
    // The coder reads the LZ decoder's input byte by byte; BitInput gives zeros past its end itself.
    struct BitInputBytes {
        BitInput* in = nullptr;
        uint32_t next_byte() { return in->byte(); }
    };

    std::unique_ptr<codecs::ppmd_h::Model> model;
    uint32_t memory = 0;
    BitInputBytes bytes;
    codecs::ppmd::CarrylessRangeDecoderH<BitInputBytes> coder{bytes};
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
    s.bytes.in = &in;
    s.coder.start();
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

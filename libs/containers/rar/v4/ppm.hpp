// PPMd variant H as RAR 2.9 uses it: the model state carries across the blocks of a solid stream,
// and the range coder reads its bytes from the LZ decoder's input.
#pragma once

#include <cstdint>
#include <memory>

#include "containers/rar/v4/bit_input.hpp"

namespace containers::rar::v4 {

class PpmModel {
public:
    enum class Init : uint8_t { Ok, Failed, TooLarge };
    PpmModel();
    ~PpmModel();
    PpmModel(const PpmModel&) = delete;
    PpmModel& operator=(const PpmModel&) = delete;

    // Reads a PPMd block header from in (flags, model size, escape character) and starts the
    // range coder; esc_char is updated when the header sets a new one. A model larger than
    // memory_limit bytes is refused.
    Init init(BitInput& in, int& esc_char, uint64_t memory_limit);
    // The next decoded byte, or -1 on damaged data.
    int decode_char();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace containers::rar::v4

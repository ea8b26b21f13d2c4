// The RAR 5 decompressor from hostile bytes. The first byte picks the dictionary and the RAR 7
// distance coding; the rest is the packed stream of one record, decoded twice as a solid run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/io.hpp"
#include "containers/rar/rar5_unpack.hpp"
#include "fuzz_target.hpp"

namespace {

class BytesInput final : public containers::rar::PackedInput {
public:
    BytesInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    containers::rar::Result<size_t> read(std::span<uint8_t> out) override {
        size_t n = std::min(out.size(), size_ - pos_);
        if (n) std::memcpy(out.data(), data_ + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

FUZZ_TARGET(fuzz_rar5_decoder) {
    if (size < 1) return 0;
    namespace rar = containers::rar;
    rar::Unpacker unpacker;
    for (int round = 0; round < 2; ++round) {
        rar::UnpackParams p;
        p.dictionary = uint64_t(0x20000) << (data[0] & 7);
        p.extended = (data[0] & 0x08) != 0;
        p.solid = round == 1;
        p.window_cap = p.dictionary;
        p.memory_limit = uint64_t(64) << 20;
        if (data[0] & 0x10) p.unpacked_size = uint64_t(1) << 20;
        BytesInput in(data + 1, size - 1);
        codecs::io::CountingWriter out;
        (void)unpacker.unpack(p, in, out);
    }
    return 0;
}

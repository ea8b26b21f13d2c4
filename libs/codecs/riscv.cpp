// The RISC-V branch converter, decode side (liblzma 5.4 lacks it): JAL targets and AUIPC+load/jump
// pairs were made absolute by the encoder; this makes them relative again. The last 7 bytes of a
// stream are never converted, as in the encoder.
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/decoder_parts.hpp"
#include "codecs/pull_input.hpp"

namespace codecs::detail {

namespace {

void store_le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Converts buf[0 .. size) whose first byte is at stream position pos; gives how many bytes are
// final (the rest need following bytes before they can be decided).
size_t riscv_decode(uint8_t* buf, size_t size, uint32_t pos) {
    if (size < 8) return 0;
    const size_t last = size - 8;
    size_t i = 0;
    for (; i <= last; i += 2) {
        uint32_t inst = buf[i];
        if (inst == 0xEF) {
            // JAL with rd = x1 or x5.
            const uint32_t b1 = buf[i + 1];
            if ((b1 & 0x0D) != 0) continue;
            const uint32_t b2 = buf[i + 2], b3 = buf[i + 3];
            uint32_t addr = ((b1 & 0xF0) << 13) | (b2 << 9) | (b3 << 1);
            addr -= pos + uint32_t(i);
            buf[i + 1] = uint8_t((b1 & 0x0F) | ((addr >> 8) & 0xF0));
            buf[i + 2] = uint8_t(((addr >> 16) & 0x0F) | ((addr >> 7) & 0x10) | ((addr << 4) & 0xE0));
            buf[i + 3] = uint8_t(((addr >> 4) & 0x7F) | ((addr >> 13) & 0x80));
            i += 4 - 2;
        } else if ((inst & 0x7F) == 0x17) {
            // AUIPC.
            inst = le32(buf + i);
            uint32_t inst2;
            if (inst & 0xE80) {
                // rd is neither x0 nor x2: a pair the encoder left alone unless it swapped the form.
                inst2 = le32(buf + i + 4);
                if (((inst << 8) ^ (inst2 - 3)) & 0xF8003) {
                    i += 6 - 2;
                    continue;
                }
                const uint32_t addr = (inst & 0xFFFFF000) + (inst2 >> 20);
                inst = 0x17 | (2 << 7) | (inst2 << 12);
                inst2 = addr;
            } else {
                // rd is x0 or x2: the encoder's converted form, the absolute address big-endian.
                const uint32_t rs1 = inst >> 27;
                if (uint32_t((inst - 0x3117) << 18) >= (rs1 & 0x1D)) {
                    i += 4 - 2;
                    continue;
                }
                uint32_t addr = be32(buf + i + 4);
                addr -= pos + uint32_t(i);
                inst2 = (inst >> 12) | (addr << 20);
                inst = 0x17 | (rs1 << 7) | ((addr + 0x800) & 0xFFFFF000);
            }
            store_le(buf + i, inst);
            store_le(buf + i + 4, inst2);
            i += 8 - 2;
        }
    }
    return i;
}

class RiscvReader final : public io::Reader {
public:
    RiscvReader(ReaderPtr input, uint32_t start) : in_(std::move(input)), buf_(1 << 16), pos_(start) {}

    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        while (ready_ == 0) {
            // Move the undecided tail to the front and refill behind it.
            std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
            if (eof_) {
                if (end_ == 0) return size_t(0);
                ready_ = end_;  // the tail stays as it is
                break;
            }
            auto n = io::read_full(in_.source(), std::span(buf_).subspan(end_));
            if (!n) return std::unexpected(n.error());
            if (*n == 0) eof_ = true;
            end_ += *n;
            const size_t done = riscv_decode(buf_.data(), end_, pos_);
            pos_ += uint32_t(done);
            ready_ = done;
        }
        const size_t n = std::min(out.size(), ready_);
        std::memcpy(out.data(), buf_.data() + start_, n);
        start_ += n;
        ready_ -= n;
        return n;
    }

private:
    PullInput in_;
    std::vector<uint8_t> buf_;
    size_t start_ = 0, end_ = 0, ready_ = 0;
    uint32_t pos_;
    bool eof_ = false;
};

}  // namespace

Result<ReaderPtr> make_riscv(ReaderPtr input, const DecoderOptions& options) {
    auto start = bcj_start_offset(Method::BcjRiscv, options);
    if (!start) return fail(start.error());
    return std::make_unique<RiscvReader>(std::move(input), *start);
}

}  // namespace codecs::detail

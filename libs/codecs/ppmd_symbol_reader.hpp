// Internal: the reader both PPMd variants share when driven by the carry-less coder: symbols until
// the end mark, those decoded before a failure given first and the failure with the next read.
#pragma once

#include <memory>
#include <optional>

#include "codecs/error.hpp"
#include "codecs/io.hpp"
#include "codecs/ppmd_carryless.hpp"
#include "codecs/pull_input.hpp"

namespace codecs::detail {

// Coder is CarrylessDecoder<ZeroPaddedBytes> or CarrylessRangeDecoderH<ZeroPaddedBytes>; decode
// gives a byte, -1 at the end mark, or another negative value for data no encoder writes.
template <class Model, class Coder>
class CarrylessSymbolReader final : public io::Reader {
public:
    using DecodeSymbol = int (*)(Model&, Coder&);
    CarrylessSymbolReader(PullInput in, std::unique_ptr<Model> model, DecodeSymbol decode)
        : in_(std::move(in)), padded_(in_), rc_(padded_), model_(std::move(model)), decode_(decode) {}

    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (failure_) return std::unexpected(*failure_);
        if (done_) return size_t(0);
        if (!started_) {
            started_ = true;
            const bool valid = rc_.start();
            if (padded_.error()) return fail_after(0, *padded_.error());
            if (!valid) return fail_after(0, Error::corrupt("invalid PPMd stream start").to_io());
        }
        size_t n = 0;
        for (; n < out.size(); ++n) {
            const int sym = decode_(*model_, rc_);
            if (padded_.error()) return fail_after(n, *padded_.error());
            if (padded_.overran()) return fail_after(n, Error::unexpected_end().to_io());
            if (sym < 0) {
                if (sym != -1) return fail_after(n, Error::corrupt("invalid PPMd data").to_io());
                done_ = true;
                break;
            }
            out[n] = uint8_t(sym);
        }
        return n;
    }

private:
    io::IoResult<size_t> fail_after(size_t decoded, io::IoError error) {
        failure_ = std::move(error);
        if (decoded > 0) return decoded;
        return std::unexpected(*failure_);
    }

    PullInput in_;
    ZeroPaddedBytes padded_;
    Coder rc_;
    std::unique_ptr<Model> model_;
    DecodeSymbol decode_;
    bool started_ = false;
    bool done_ = false;
    std::optional<io::IoError> failure_;
};

}  // namespace codecs::detail

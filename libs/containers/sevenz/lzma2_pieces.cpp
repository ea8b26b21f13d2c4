#include "containers/sevenz/lzma2_pieces.hpp"

#include <algorithm>
#include <optional>

namespace containers::sevenz {
namespace io = codecs::io;

namespace {

class Lzma2Pieces final : public codecs::Encoder {
public:
    Lzma2Pieces(io::Writer& out, const CoderConfig& config, std::vector<uint8_t> properties)
        : out_(out), options_(config.options), chunk_(size_t(config.chunk_size)),
          threads_(std::max<uint32_t>(config.threads, 1)), parallel_(config.parallel),
          properties_(std::move(properties)) {}

    std::vector<uint8_t> properties() const override { return properties_; }

    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return codecs::io_fail(codecs::Error::unsupported("writing after finish"));
        const size_t round = chunk_ * threads_;
        while (!data.empty()) {
            const size_t n = std::min(data.size(), round - pending_.size());
            // Grow towards a full round only as input arrives: a small input with a large chunk
            // size never holds more than it needs.
            if (pending_.capacity() < pending_.size() + n)
                pending_.reserve(std::min(round, std::max(pending_.size() + n, 2 * pending_.capacity())));
            pending_.insert(pending_.end(), data.begin(), data.begin() + n);
            data = data.subspan(n);
            if (pending_.size() == round)
                if (auto r = encode_pending(); !r) return r;
        }
        return {};
    }

    io::IoResult<void> finish() override {
        if (finished_) return {};
        finished_ = true;
        if (auto r = encode_pending(); !r) return r;
        pending_ = {};
        const uint8_t end = 0x00;
        return out_.write({&end, 1});
    }

private:
    // Encodes the pending chunks at once and writes their pieces in order.
    io::IoResult<void> encode_pending() {
        if (pending_.empty()) return {};
        const size_t count = (pending_.size() + chunk_ - 1) / chunk_;
        std::vector<std::optional<codecs::Result<std::vector<uint8_t>>>> pieces(count);
        auto body = [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                const size_t at = i * chunk_;
                const auto chunk = std::span(pending_).subspan(at, std::min(chunk_, pending_.size() - at));
                pieces[i] = codecs::encode_lzma2_piece(chunk, options_);
            }
        };
        if (parallel_ && count > 1) parallel_(threads_, count, body);
        else body(0, count);
        pending_.clear();
        for (auto& piece : pieces) {
            if (!piece) return codecs::io_fail(codecs::Error::corrupt("LZMA2 piece was not encoded"));
            if (!*piece) return codecs::io_fail(piece->error());
            if (auto r = out_.write(**piece); !r) return r;
            **piece = {};
        }
        return {};
    }

    io::Writer& out_;
    codecs::EncoderOptions options_;
    size_t chunk_;
    uint32_t threads_;
    ParallelRun parallel_;
    std::vector<uint8_t> properties_;
    std::vector<uint8_t> pending_;
    bool finished_ = false;
};

}  // namespace

Result<std::unique_ptr<codecs::Encoder>> make_lzma2_pieces(io::Writer& out, const CoderConfig& config) {
    auto properties = codecs::lzma2_properties(config.options);
    if (!properties) return fail(Error(properties.error()));
    return std::unique_ptr<codecs::Encoder>(std::make_unique<Lzma2Pieces>(out, config, std::move(*properties)));
}

Result<uint64_t> lzma2_pieces_memory(const codecs::EncoderOptions& options, uint64_t chunk_size, uint32_t threads) {
    auto encoder = codecs::encoder_memory(codecs::Method::Lzma2, options);
    if (!encoder) return fail(Error(encoder.error()));
    // Each thread's encoder and output, plus its share of the pending input.
    const uint64_t per_thread = *encoder + chunk_size + codecs::lzma2_piece_bound(chunk_size);
    return per_thread * std::max<uint32_t>(threads, 1);
}

}  // namespace containers::sevenz

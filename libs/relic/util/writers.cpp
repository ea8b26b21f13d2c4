/*
 * Passes each write to the sink first and counts and reports it to progress afterwards, so a write
 * that fails as cancelled has already reached the sink and is included in the written total.
 */
#include "relic/util/writers.hpp"

namespace relic::util {

codecs::io::IoResult<void> ProgressWriter::write(std::span<const uint8_t> data) {
    if (data.empty()) return {};
    if (auto w = sink_.write(data); !w) return w;
    written_ += data.size();
    if (!progress_.advance(data.size())) return std::unexpected(Error::cancelled().into_io());
    return {};
}

codecs::io::IoResult<void> ProgressWriter::write_zeros(uint64_t n) {
    if (n == 0) return {};
    if (auto w = sink_.write_zeros(n); !w) return w;
    written_ += n;
    if (!progress_.advance(n)) return std::unexpected(Error::cancelled().into_io());
    return {};
}

DigestWriter::DigestWriter(ProgressWriter& inner, bool with_digest) : inner_(inner) {
    if (with_digest) sha1_ = std::make_unique<codecs::Sha1>();
}

codecs::io::IoResult<void> DigestWriter::write(std::span<const uint8_t> data) {
    if (data.empty()) return {};
    for (;;) {
        auto w = inner_.write(data);
        if (w) break;
        if (w.error().kind() != codecs::io::IoKind::Interrupted) return w;
    }
    // Hashed after the inner write has succeeded, so a write repeated after an interruption does
    // not feed the same bytes twice.
    if (sha1_) sha1_->update(data);
    return {};
}

codecs::io::IoResult<void> DigestWriter::write_zeros(uint64_t n) {
    // The inherited version rather than the inner writer's, so that the zeros reach the hash.
    if (sha1_) return Writer::write_zeros(n);
    return inner_.write_zeros(n);
}

std::optional<std::array<uint8_t, codecs::Sha1::DIGEST_SIZE>> DigestWriter::finish() {
    if (!sha1_) return std::nullopt;
    auto digest = sha1_->finish();
    // With the hash gone, a second call gives nullopt and later writes pass through unhashed.
    sha1_.reset();
    return digest;
}

}  // namespace relic::util

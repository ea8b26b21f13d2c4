// A seekable reader behind a read buffer, so that the legacy readers' many small reads of an archive
// file cost few system calls.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/io.hpp"

namespace arkiv::backend::relic {

inline constexpr size_t LEGACY_READ_BUFFER = 65536;

class BufferedSeekReader final : public codecs::io::SeekReader {
public:
    explicit BufferedSeekReader(std::unique_ptr<codecs::io::SeekReader> inner, size_t capacity = LEGACY_READ_BUFFER)
        : inner_(std::move(inner)), buffer_(capacity) {}

    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;
    // Served from the buffered bytes while some are left, else straight into out.
    codecs::io::IoResult<size_t> read_without_readahead(std::span<uint8_t> out) override;
    // A target inside the buffered bytes moves within them; anything else drops the buffer.
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override;
    codecs::io::IoResult<uint64_t> size() override { return inner_->size(); }

private:
    std::unique_ptr<codecs::io::SeekReader> inner_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0;      // next unread byte in buffer_
    size_t end_ = 0;     // bytes held in buffer_
    uint64_t pos_ = 0;   // the logical position; the inner reader stands at pos_ + (end_ - at_)
};

}  // namespace arkiv::backend::relic

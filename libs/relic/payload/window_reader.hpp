// The forward reader every payload decoder pulls its input through: the window read in 64 KiB
// pieces, so that small decoder reads cost no lock each.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/io.hpp"
#include "relic/source.hpp"

namespace relic::payload {

inline constexpr size_t WINDOW_BUFFER = 65536;

class WindowReader final : public codecs::io::Reader {
public:
    explicit WindowReader(SharedSource window) : window_(std::move(window)) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    SharedSource window_;
    std::vector<uint8_t> buffer_;
    uint64_t offset_ = 0;  // of the next byte to load from the window
    size_t pos_ = 0;
    size_t len_ = 0;
};

// Reads until out is full or the stream ends, retrying interrupted reads; gives the count.
codecs::io::IoResult<size_t> read_up_to(codecs::io::Reader& in, std::span<uint8_t> out);

}  // namespace relic::payload

// Bounds-checked reading of RAR 5 header fields: little-endian integers and variable-length
// integers (7 bits a byte, low first, high bit set on every byte but the last, at most 10 bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace containers::rar {

class FieldReader {
public:
    explicit FieldReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    std::optional<uint64_t> vint() {
        uint64_t value = 0;
        for (unsigned shift = 0; shift < 70 && pos_ < bytes_.size(); shift += 7) {
            uint8_t b = bytes_[pos_++];
            if (shift < 64) value |= uint64_t(b & 0x7F) << shift;
            if ((b & 0x80) == 0) return value;
        }
        return std::nullopt;
    }
    std::optional<uint32_t> u32() {
        if (remaining() < 4) return std::nullopt;
        uint32_t v = uint32_t(bytes_[pos_]) | uint32_t(bytes_[pos_ + 1]) << 8 | uint32_t(bytes_[pos_ + 2]) << 16 |
                     uint32_t(bytes_[pos_ + 3]) << 24;
        pos_ += 4;
        return v;
    }
    std::optional<uint64_t> u64() {
        auto lo = u32();
        if (!lo) return std::nullopt;
        auto hi = u32();
        if (!hi) return std::nullopt;
        return uint64_t(*hi) << 32 | *lo;
    }
    std::optional<uint8_t> u8() {
        if (remaining() < 1) return std::nullopt;
        return bytes_[pos_++];
    }
    // n bytes, or none when fewer remain (n comes from the header and may be anything).
    std::optional<std::span<const uint8_t>> bytes(uint64_t n) {
        if (n > remaining()) return std::nullopt;
        auto s = bytes_.subspan(pos_, size_t(n));
        pos_ += size_t(n);
        return s;
    }

    size_t remaining() const { return bytes_.size() - pos_; }
    size_t position() const { return pos_; }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

}  // namespace containers::rar

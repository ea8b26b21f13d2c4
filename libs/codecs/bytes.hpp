// Byte-order access and a bounds-checked reading cursor: the one way every parser in the tree reads
// fixed-width integers out of a header it does not trust.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/error.hpp"

namespace codecs {

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

inline void set_le16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void set_le32(uint8_t* p, uint32_t v) {
    set_le16(p, uint16_t(v));
    set_le16(p + 2, uint16_t(v >> 16));
}
inline void set_le64(uint8_t* p, uint64_t v) {
    set_le32(p, uint32_t(v));
    set_le32(p + 4, uint32_t(v >> 32));
}
inline void set_be16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void set_be32(uint8_t* p, uint32_t v) {
    set_be16(p, uint16_t(v >> 16));
    set_be16(p + 2, uint16_t(v));
}
inline void set_be64(uint8_t* p, uint64_t v) {
    set_be32(p, uint32_t(v >> 32));
    set_be32(p + 4, uint32_t(v));
}

inline void put_le16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    put_le16(out, uint16_t(v));
    put_le16(out, uint16_t(v >> 16));
}
inline void put_le64(std::vector<uint8_t>& out, uint64_t v) {
    put_le32(out, uint32_t(v));
    put_le32(out, uint32_t(v >> 32));
}
inline void put_be16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
inline void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    put_be16(out, uint16_t(v >> 16));
    put_be16(out, uint16_t(v));
}
inline void put_be64(std::vector<uint8_t>& out, uint64_t v) {
    put_be32(out, uint32_t(v >> 32));
    put_be32(out, uint32_t(v));
}

// Reads a record whose length is known. Every read past the end fails with Corrupt carrying the text
// given at construction (the format's own words for a record that ends early) and leaves the position
// where it was, so a caller may try a shorter field.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const uint8_t> data, const char* overrun_text = "record ends early")
        : data_(data), overrun_text_(overrun_text) {}

    size_t size() const { return data_.size(); }
    size_t position() const { return pos_; }
    size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }
    std::span<const uint8_t> rest() const { return data_.subspan(pos_); }

    // Moves to an absolute position inside the record (the end included).
    Result<void> seek(uint64_t position) {
        if (position > data_.size()) return overrun();
        pos_ = size_t(position);
        return {};
    }
    Result<void> skip(uint64_t n) {
        if (n > remaining()) return overrun();
        pos_ += size_t(n);
        return {};
    }
    // n bytes, where n may come from the record itself and be anything.
    Result<std::span<const uint8_t>> bytes(uint64_t n) {
        if (n > remaining()) return overrun();
        auto s = data_.subspan(pos_, size_t(n));
        pos_ += size_t(n);
        return s;
    }

    Result<uint8_t> u8() {
        if (pos_ >= data_.size()) return overrun();
        return data_[pos_++];
    }
    Result<uint16_t> le16() { return fixed<uint16_t>(codecs::le16); }
    Result<uint32_t> le32() { return fixed<uint32_t>(codecs::le32); }
    Result<uint64_t> le64() { return fixed<uint64_t>(codecs::le64); }
    Result<uint16_t> be16() { return fixed<uint16_t>(codecs::be16); }
    Result<uint32_t> be32() { return fixed<uint32_t>(codecs::be32); }
    Result<uint64_t> be64() { return fixed<uint64_t>(codecs::be64); }

    // The error every overrun gives, for checks a caller makes itself.
    std::unexpected<Error> overrun() const { return fail(Error::corrupt(overrun_text_)); }

private:
    template <class T>
    Result<T> fixed(T (*decode)(const uint8_t*)) {
        if (remaining() < sizeof(T)) return overrun();
        T v = decode(data_.data() + pos_);
        pos_ += sizeof(T);
        return v;
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    const char* overrun_text_;
};

}  // namespace codecs

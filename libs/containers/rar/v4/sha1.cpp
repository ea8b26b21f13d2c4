/*
 * Hashes input that arrives in pieces and can report a digest midway. Bytes collect in a 64-byte
 * buffer, and each full block is folded into the five chaining words, so fewer than 64 bytes are
 * pending between calls. A digest pads and finishes a copy, which leaves the running state free to
 * take more input.
 */
#include "containers/rar/v4/sha1.hpp"

#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/secure.hpp"

namespace containers::rar::v4 {
namespace {
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

void Sha1State::block(const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = codecs::be32(p + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
        else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
        else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
        else f = b ^ c ^ d, k = 0xCA62C1D6;
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    codecs::secure_wipe(w, sizeof(w));
}

void Sha1State::update(const uint8_t* data, size_t size) {
    total_ += size;
    while (size > 0) {
        size_t n = std::min(size, 64 - used_);
        std::memcpy(buf_ + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
        if (used_ == 64) {
            block(buf_);
            used_ = 0;
        }
    }
}

std::array<uint8_t, 20> Sha1State::digest() const {
    Sha1State s = *this;
    uint64_t bits = total_ * 8;
    uint8_t pad[72] = {0x80};
    // Padding stops at byte 56 of a block to leave eight for the bit count. With used_ = 60 it
    // takes 60 bytes and spills into a second block; the largest case, used_ = 56, needs 64 + 8 =
    // 72 bytes, the size of pad.
    size_t pad_len = (s.used_ < 56 ? 56 : 120) - s.used_;
    for (int i = 0; i < 8; ++i) pad[pad_len + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    s.update(pad, pad_len + 8);
    std::array<uint8_t, 20> out;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(s.h_[i] >> (24 - 8 * j));
    s.wipe();
    return out;
}

void Sha1State::wipe() {
    // The chaining words are overwritten too, so the object needs a fresh state before it can hash
    // again.
    codecs::secure_wipe(this, sizeof(*this));
}

}  // namespace containers::rar::v4

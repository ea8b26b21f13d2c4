/*
 * Keeps three keys that the constructor seeds from the password and that every plaintext byte then
 * changes. Each byte's mask depends on all bytes before it, so data must be passed in order, from
 * the start, with one object per stream and direction.
 */
#include "codecs/zipcrypto.hpp"

#include <array>

#include "codecs/secure.hpp"

namespace codecs {

namespace {

// The cipher's own CRC-32 step (reflected polynomial 0xEDB88320), one byte at a time.
constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto CRC_TABLE = make_table();

inline uint32_t crc_step(uint32_t crc, uint8_t b) { return CRC_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8); }

}  // namespace

ZipCrypto::ZipCrypto(std::span<const uint8_t> password) {
    for (uint8_t b : password) update(b);
}

ZipCrypto::~ZipCrypto() {
    // The keys are as good as the password.
    secure_wipe(&k0_, sizeof k0_);
    secure_wipe(&k1_, sizeof k1_);
    secure_wipe(&k2_, sizeof k2_);
}

void ZipCrypto::update(uint8_t plain) {
    k0_ = crc_step(k0_, plain);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = crc_step(k2_, uint8_t(k1_ >> 24));
}

void ZipCrypto::decrypt(std::span<uint8_t> data) {
    for (uint8_t& b : data) {
        b ^= key_byte();
        update(b);
    }
}

void ZipCrypto::encrypt(std::span<uint8_t> data) {
    for (uint8_t& b : data) {
        // The mask is taken from the keys as they stood before this byte. update needs the
        // plaintext, so it runs before the XOR here and after it in decrypt.
        const uint8_t k = key_byte();
        update(b);
        b ^= k;
    }
}

}  // namespace codecs

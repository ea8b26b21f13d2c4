// The traditional PKWARE stream cipher of ZIP ("ZipCrypto"): three 32-bit keys driven by CRC-32.
// Weak by today's standards; read for old archives and written only when asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace codecs {

class ZipCrypto {
public:
    static constexpr size_t HEADER_SIZE = 12;

    explicit ZipCrypto(std::span<const uint8_t> password);
    ~ZipCrypto();
    ZipCrypto(const ZipCrypto&) = delete;
    ZipCrypto& operator=(const ZipCrypto&) = delete;

    void decrypt(std::span<uint8_t> data);
    void encrypt(std::span<uint8_t> data);

private:
    uint8_t key_byte() const {
        const uint32_t t = (k2_ | 2) & 0xFFFF;
        return uint8_t((t * (t ^ 1)) >> 8);
    }
    void update(uint8_t plain);
    uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

}  // namespace codecs

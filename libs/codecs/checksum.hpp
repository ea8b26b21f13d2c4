// Check values the containers verify: CRC-32 (the ZIP / gzip / 7z polynomial), BLAKE2sp (RAR 5),
// SHA-1 and SHA-256.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace codecs {

// CRC-32 continuing from seed (0 for a new value): crc32_update(crc32_update(0, a), b) == crc32(a + b).
uint32_t crc32_update(uint32_t seed, std::span<const uint8_t> bytes);

// CRC-32C (Castagnoli, as iSCSI and VHDX use it) of the bytes.
uint32_t crc32c(std::span<const uint8_t> bytes);

class Crc32 {
public:
    void update(std::span<const uint8_t> bytes) { value_ = crc32_update(value_, bytes); }
    uint32_t value() const { return value_; }

private:
    uint32_t value_ = 0;
};

class Blake2sp {
public:
    static constexpr size_t DIGEST_SIZE = 32;
    Blake2sp();
    ~Blake2sp();
    Blake2sp(const Blake2sp&) = delete;
    Blake2sp& operator=(const Blake2sp&) = delete;
    void update(std::span<const uint8_t> bytes);
    std::array<uint8_t, DIGEST_SIZE> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Streaming SHA-1 and SHA-256 over OpenSSL; finish() ends the value (the object is spent after it).
class Sha1 {
public:
    static constexpr size_t DIGEST_SIZE = 20;
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    void update(std::span<const uint8_t> bytes);
    std::array<uint8_t, DIGEST_SIZE> finish();

private:
    void* ctx_;
};

class Sha256 {
public:
    static constexpr size_t DIGEST_SIZE = 32;
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const uint8_t> bytes);
    std::array<uint8_t, DIGEST_SIZE> finish();

private:
    void* ctx_;
};

std::array<uint8_t, Sha1::DIGEST_SIZE> sha1(std::span<const uint8_t> bytes);
std::array<uint8_t, Sha256::DIGEST_SIZE> sha256(std::span<const uint8_t> bytes);

}  // namespace codecs

// The ciphers of RAR 1.3-4: the RAR 1.3 byte cipher, the RAR 1.5 stream cipher, the RAR 2.0 block
// cipher and RAR 3's AES-128 in CBC mode with its SHA-1 key derivation, each driven by a reader
// that decrypts another.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "codecs/crypto.hpp"
#include "codecs/io.hpp"
#include "codecs/secure.hpp"

namespace containers::rar::v4 {

struct Rar3Key {
    std::array<uint8_t, 16> key{};
    std::array<uint8_t, 16> iv{};
    ~Rar3Key();
};

// RAR 3: SHA-1 over 2^18 rounds of (UTF-16LE password, salt, round counter). The password comes
// as UTF-8; salt may be empty (archives written without one).
std::unique_ptr<Rar3Key> derive_rar3_key(std::span<const uint8_t> password_utf8, std::span<const uint8_t> salt);

// A cipher as DecryptingReader drives it: decrypts in place, a whole number of blocks per call, the
// state running on from one call to the next.
class DataCipher {
public:
    virtual ~DataCipher() = default;
    virtual size_t block_size() const = 0;
    virtual void decrypt(std::span<uint8_t> data) = 0;
};

// RAR 1.3: three key bytes from the password, each data byte lowered by a running sum.
class Rar13Cipher final : public DataCipher {
public:
    explicit Rar13Cipher(std::span<const uint8_t> password);
    // Packed RAR 1.3 archive comments are scrambled with this cipher under a fixed key.
    static std::unique_ptr<Rar13Cipher> for_comments();
    ~Rar13Cipher() override;
    size_t block_size() const override { return 1; }
    void decrypt(std::span<uint8_t> data) override;

private:
    Rar13Cipher() = default;
    uint8_t key_[3] = {0, 0, 0};
};

// RAR 1.5: a keystream from four 16-bit words seeded with the password's CRC.
class Rar15Cipher final : public DataCipher {
public:
    explicit Rar15Cipher(std::span<const uint8_t> password);
    ~Rar15Cipher() override;
    size_t block_size() const override { return 1; }
    void decrypt(std::span<uint8_t> data) override;

private:
    uint16_t key_[4];
};

// RAR 2.0: 32 rounds over 16-byte blocks with a byte substitution table shuffled by the password;
// the four key words absorb every ciphertext block.
class Rar20Cipher final : public DataCipher {
public:
    static constexpr size_t kBlock = 16;
    explicit Rar20Cipher(std::span<const uint8_t> password);
    ~Rar20Cipher() override;
    size_t block_size() const override { return kBlock; }
    void decrypt(std::span<uint8_t> data) override;

private:
    void run_rounds(uint8_t* block, bool backwards) const;
    void encrypt_block(uint8_t* block);
    void decrypt_block(uint8_t* block);
    void absorb(const uint8_t* block);
    uint32_t substitute(uint32_t word) const;
    uint32_t key_[4];
    std::array<uint8_t, 256> subst_;
};

// RAR 3: AES-128 in CBC mode.
class Rar3Cipher final : public DataCipher {
public:
    explicit Rar3Cipher(const Rar3Key& key);
    ~Rar3Cipher() override;
    size_t block_size() const override { return codecs::Aes::BLOCK; }
    void decrypt(std::span<uint8_t> data) override;

private:
    std::unique_ptr<codecs::Aes> aes_;
    std::array<uint8_t, 16> iv_;
};

// Reads `inner` and decrypts as it goes. Block ciphers get whole blocks: the packed sizes of
// files encrypted with them are multiples of the block size, and a partial block at the end
// cannot be decrypted and is dropped.
class DecryptingReader : public codecs::io::Reader {
public:
    DecryptingReader(codecs::io::Reader& inner, std::unique_ptr<DataCipher> cipher)
        : inner_(inner), cipher_(std::move(cipher)) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    codecs::io::Reader& inner_;
    std::unique_ptr<DataCipher> cipher_;
    codecs::SecureBytes pending_;  // decrypted bytes not yet handed out
    size_t pending_pos_ = 0;
};

}  // namespace containers::rar::v4

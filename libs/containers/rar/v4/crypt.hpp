// The ciphers of RAR 1.5-4: the RAR 1.5 stream cipher, the RAR 2.0 block cipher and RAR 3's
// AES-128 in CBC mode with its SHA-1 key derivation, each as a reader that decrypts another.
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

class Rar15Cipher {
public:
    explicit Rar15Cipher(std::span<const uint8_t> password);
    ~Rar15Cipher();
    void crypt(uint8_t* data, size_t size);

private:
    uint16_t key_[4];
};

// Reads `inner` and decrypts as it goes. Block ciphers read whole blocks; the packed sizes of
// encrypted files are multiples of the block size.
class DecryptingReader : public codecs::io::Reader {
public:
    static std::unique_ptr<DecryptingReader> aes(codecs::io::Reader& inner, const Rar3Key& key);
    static std::unique_ptr<DecryptingReader> rar15(codecs::io::Reader& inner, std::span<const uint8_t> password);
    ~DecryptingReader() override;
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    DecryptingReader(codecs::io::Reader& inner) : inner_(inner) {}
    codecs::io::Reader& inner_;
    std::unique_ptr<codecs::Aes> aes_;
    std::array<uint8_t, 16> iv_{};
    std::unique_ptr<Rar15Cipher> rar15_;
    codecs::SecureBytes pending_;  // decrypted bytes not yet handed out
    size_t pending_pos_ = 0;
};

}  // namespace containers::rar::v4

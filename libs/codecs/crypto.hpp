// Thin wrappers over OpenSSL 3 for the archive ciphers built on top: AES single blocks and CBC,
// HMAC-SHA1/SHA256, PBKDF2 and secure random bytes. Keys and derived material stay in SecureBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codecs/secure.hpp"

namespace codecs {

// AES with a 16-, 24- or 32-byte key. Null for any other key size.
class Aes {
public:
    static constexpr size_t BLOCK = 16;
    static std::unique_ptr<Aes> create(std::span<const uint8_t> key);
    ~Aes();
    Aes(const Aes&) = delete;
    Aes& operator=(const Aes&) = delete;
    // ECB encryption of one block (counter modes build on this).
    void encrypt_block(const uint8_t in[BLOCK], uint8_t out[BLOCK]) const;
    // CBC over whole blocks in place; iv is updated so calls chain. data.size() must be a multiple of 16.
    void cbc_decrypt(std::span<uint8_t, BLOCK> iv, std::span<uint8_t> data) const;
    void cbc_encrypt(std::span<uint8_t, BLOCK> iv, std::span<uint8_t> data) const;

private:
    struct State;
    explicit Aes(std::unique_ptr<State> s);
    std::unique_ptr<State> state_;
};

enum class HashKind : uint8_t { Sha1, Sha256 };

class Hmac {
public:
    Hmac(HashKind kind, std::span<const uint8_t> key);
    ~Hmac();
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;
    void update(std::span<const uint8_t> bytes);
    // 20 or 32 bytes.
    SecureBytes finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

SecureBytes pbkdf2(HashKind kind, std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t iterations,
                   size_t out_len);

// The crypto library starts up on its first use and leaves what it allocated then with that thread;
// a pool or worker thread still running at exit would leak it. Readers call this on their calling
// thread before encrypted data is handed to other threads. Idempotent and cheap after the first call.
void start_crypto();

// From the system's entropy source; false when it failed.
bool random_bytes(std::span<uint8_t> out);

}  // namespace codecs

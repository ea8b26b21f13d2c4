// WinZip AES encryption of ZIP entries (AE-1 and AE-2): keys from PBKDF2-HMAC-SHA1 over a salt of
// 8, 12 or 16 bytes with 1000 rounds, a 2-byte password verifier, AES in counter mode with a
// little-endian counter starting at 1, and HMAC-SHA1 over the ciphertext cut to 10 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace codecs {

class WinZipAes {
public:
    static constexpr size_t VERIFIER_SIZE = 2;
    static constexpr size_t AUTH_CODE_SIZE = 10;
    // Strength 1, 2, 3 = AES-128, -192, -256; 0 for any other value.
    static size_t salt_size(uint8_t strength);

    // Derives the keys. Null when the strength is unknown or, for decryption, when the verifier
    // stored in the entry does not match the password (a wrong password).
    static std::unique_ptr<WinZipAes> for_decryption(std::span<const uint8_t> password, uint8_t strength,
                                                      std::span<const uint8_t> salt, std::span<const uint8_t> verifier);
    // For writers: the verifier to store is given by verifier().
    static std::unique_ptr<WinZipAes> for_encryption(std::span<const uint8_t> password, uint8_t strength,
                                                      std::span<const uint8_t> salt);
    ~WinZipAes();
    WinZipAes(const WinZipAes&) = delete;
    WinZipAes& operator=(const WinZipAes&) = delete;

    void decrypt(std::span<uint8_t> data);  // authenticates, then decrypts in place
    void encrypt(std::span<uint8_t> data);  // encrypts in place, then authenticates
    std::span<const uint8_t, VERIFIER_SIZE> verifier() const { return std::span<const uint8_t, VERIFIER_SIZE>(verifier_, VERIFIER_SIZE); }
    // The code over all data so far; compared in constant time.
    bool verify(std::span<const uint8_t, AUTH_CODE_SIZE> code);
    void auth_code(std::span<uint8_t, AUTH_CODE_SIZE> out);

    struct State;  // the keys and counter, opaque

private:
    explicit WinZipAes(std::unique_ptr<State> state);
    void keystream(std::span<uint8_t> data);
    std::unique_ptr<State> state_;
    uint8_t verifier_[VERIFIER_SIZE] = {};
};

}  // namespace codecs

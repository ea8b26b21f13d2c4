/*
 * Turns a password and salt into the cipher key, the HMAC key and two check bytes for one
 * encrypted ZIP entry, then runs AES in counter mode over the data while an HMAC-SHA1 gathers the
 * ciphertext. Both factories go through derive, and the object they return carries the keystream
 * position from one call to the next, so data must be passed in stream order. auth_code and verify
 * belong after the last piece, since both finish the HMAC.
 */
#include "codecs/winzip_aes.hpp"

#include <cstring>

#include "codecs/crypto.hpp"

namespace codecs {

namespace {
constexpr uint32_t ROUNDS = 1000;
}

struct WinZipAes::State {
    std::unique_ptr<Aes> aes;
    std::unique_ptr<Hmac> mac;
    uint8_t counter[Aes::BLOCK] = {};
    uint8_t stream[Aes::BLOCK] = {};
    // Starts at BLOCK so that the first byte makes a fresh block; starting at 0 would XOR the
    // first block of data with the zeroed stream and leave it unchanged.
    size_t used = Aes::BLOCK;  // keystream bytes of `stream` already spent
    ~State() {
        secure_wipe(stream, sizeof stream);
        secure_wipe(counter, sizeof counter);
    }
};

size_t WinZipAes::salt_size(uint8_t strength) {
    switch (strength) {
    case 1: return 8;
    case 2: return 12;
    case 3: return 16;
    default: return 0;
    }
}

WinZipAes::WinZipAes(std::unique_ptr<State> state) : state_(std::move(state)) {}
WinZipAes::~WinZipAes() { secure_wipe(verifier_, sizeof verifier_); }

static std::unique_ptr<WinZipAes::State> derive(std::span<const uint8_t> password, uint8_t strength,
                                                 std::span<const uint8_t> salt, uint8_t (&verifier)[2]) {
    const size_t salt_len = WinZipAes::salt_size(strength);
    if (salt_len == 0 || salt.size() != salt_len) return nullptr;
    const size_t key_len = salt_len * 2;  // 16, 24, 32
    // The derived bytes are used in order: cipher key, HMAC key, two check bytes. For strength 3
    // that is 32 + 32 + 2 = 66 bytes.
    SecureBytes keys = pbkdf2(HashKind::Sha1, password, salt, ROUNDS, 2 * key_len + 2);
    auto state = std::make_unique<WinZipAes::State>();
    state->aes = Aes::create(std::span(keys).first(key_len));
    if (!state->aes) return nullptr;
    state->mac = std::make_unique<Hmac>(HashKind::Sha1, std::span(keys).subspan(key_len, key_len));
    verifier[0] = keys[2 * key_len];
    verifier[1] = keys[2 * key_len + 1];
    return state;
}

std::unique_ptr<WinZipAes> WinZipAes::for_decryption(std::span<const uint8_t> password, uint8_t strength,
                                                     std::span<const uint8_t> salt, std::span<const uint8_t> verifier) {
    uint8_t v[2];
    auto state = derive(password, strength, salt, v);
    // The null and size tests come first because v is filled only on success and verifier is
    // indexed after them. Two bytes let about one wrong password in 65536 through, so an object
    // returned here does not prove the password right.
    if (!state || verifier.size() != VERIFIER_SIZE || v[0] != verifier[0] || v[1] != verifier[1]) return nullptr;
    std::unique_ptr<WinZipAes> out(new WinZipAes(std::move(state)));
    std::memcpy(out->verifier_, v, 2);
    return out;
}

std::unique_ptr<WinZipAes> WinZipAes::for_encryption(std::span<const uint8_t> password, uint8_t strength,
                                                     std::span<const uint8_t> salt) {
    uint8_t v[2];
    auto state = derive(password, strength, salt, v);
    if (!state) return nullptr;
    std::unique_ptr<WinZipAes> out(new WinZipAes(std::move(state)));
    std::memcpy(out->verifier_, v, 2);
    return out;
}

// Unspent bytes of a block stay for the next call, so 5 bytes followed by 15 give the same result
// as 20 at once.
void WinZipAes::keystream(std::span<uint8_t> data) {
    State& s = *state_;
    for (uint8_t& b : data) {
        // A counter byte carries into the next only when it wraps to 0: FF 00 is followed by 00
        // 01.
        if (s.used == Aes::BLOCK) {
            // Little-endian counter, starting at 1 for the first block.
            for (uint8_t& c : s.counter)
                if (++c != 0) break;
            s.aes->encrypt_block(s.counter, s.stream);
            s.used = 0;
        }
        b ^= s.stream[s.used++];
    }
}

// The HMAC covers ciphertext and keystream overwrites data in place, so the update has to come
// first here and last in encrypt.
void WinZipAes::decrypt(std::span<uint8_t> data) {
    state_->mac->update(data);
    keystream(data);
}

void WinZipAes::encrypt(std::span<uint8_t> data) {
    keystream(data);
    state_->mac->update(data);
}

void WinZipAes::auth_code(std::span<uint8_t, AUTH_CODE_SIZE> out) {
    SecureBytes full = state_->mac->finish();
    std::memcpy(out.data(), full.data(), AUTH_CODE_SIZE);
}

bool WinZipAes::verify(std::span<const uint8_t, AUTH_CODE_SIZE> code) {
    uint8_t mine[AUTH_CODE_SIZE];
    auth_code(mine);
    uint8_t diff = 0;
    // Gathers the differing bits of the whole code instead of stopping at the first mismatch, so
    // the time taken does not tell where it lies.
    for (size_t i = 0; i < AUTH_CODE_SIZE; ++i) diff |= uint8_t(mine[i] ^ code[i]);
    return diff == 0;
}

}  // namespace codecs

/*
 * Runs AES and HMAC through OpenSSL contexts that live as long as the object holding them, with
 * key derivation and random bytes as free functions. Aes::create sets up one key in three
 * contexts, one for ECB and one for each CBC direction, and run_cbc serves both directions. Hmac
 * takes its key at construction, then data through update, then one finish. Const Aes methods
 * still change these contexts, so one object must not serve two threads at once.
 */
#include "codecs/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <new>
#include <string_view>

namespace codecs {

struct Aes::State {
    EVP_CIPHER_CTX* ecb = nullptr;
    EVP_CIPHER_CTX* cbc_dec = nullptr;
    EVP_CIPHER_CTX* cbc_enc = nullptr;
    SecureBytes key;
    // Each free accepts null, so a State left half built by an exception in create is still
    // released.
    ~State() {
        EVP_CIPHER_CTX_free(ecb);
        EVP_CIPHER_CTX_free(cbc_dec);
        EVP_CIPHER_CTX_free(cbc_enc);
    }
};

namespace {

const EVP_CIPHER* ecb_for(size_t key_len) {
    switch (key_len) {
        case 16: return EVP_aes_128_ecb();
        case 24: return EVP_aes_192_ecb();
        case 32: return EVP_aes_256_ecb();
        default: return nullptr;
    }
}

const EVP_CIPHER* cbc_for(size_t key_len) {
    switch (key_len) {
        case 16: return EVP_aes_128_cbc();
        case 24: return EVP_aes_192_cbc();
        case 32: return EVP_aes_256_cbc();
        default: return nullptr;
    }
}

EVP_CIPHER_CTX* cipher(const EVP_CIPHER* c, const uint8_t* key, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx || EVP_CipherInit_ex(ctx, c, nullptr, key, nullptr, encrypt ? 1 : 0) != 1) throw std::bad_alloc();
    // With padding on, decryption would hold back the last block for a final call, which is not
    // made here.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return ctx;
}

// The iv carries the chain between calls: it ends up holding the last ciphertext block. For 48
// bytes of data that is bytes 32 to 47.
void run_cbc(EVP_CIPHER_CTX* ctx, std::span<uint8_t, Aes::BLOCK> iv, std::span<uint8_t> data, bool encrypt) {
    // For empty data the subtraction below would wrap around.
    if (data.empty()) return;
    uint8_t next_iv[Aes::BLOCK];
    const size_t last = data.size() - Aes::BLOCK;
    // Decryption overwrites the ciphertext in place, so its last block is saved first; encryption
    // has that block only afterwards.
    if (!encrypt) std::copy_n(data.data() + last, Aes::BLOCK, next_iv);
    // Null cipher and key and direction -1 keep what cipher() set; only the iv is replaced.
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv.data(), -1);
    int len = 0;
    EVP_CipherUpdate(ctx, data.data(), &len, data.data(), int(data.size()));
    if (encrypt) std::copy_n(data.data() + last, Aes::BLOCK, next_iv);
    std::copy_n(next_iv, Aes::BLOCK, iv.data());
}

}  // namespace

Aes::Aes(std::unique_ptr<State> s) : state_(std::move(s)) {}
Aes::~Aes() = default;

std::unique_ptr<Aes> Aes::create(std::span<const uint8_t> key) {
    if (!ecb_for(key.size())) return nullptr;
    auto s = std::make_unique<State>();
    s->key.assign(key.begin(), key.end());
    s->ecb = cipher(ecb_for(key.size()), key.data(), true);
    s->cbc_dec = cipher(cbc_for(key.size()), key.data(), false);
    s->cbc_enc = cipher(cbc_for(key.size()), key.data(), true);
    return std::unique_ptr<Aes>(new Aes(std::move(s)));
}

void Aes::encrypt_block(const uint8_t in[BLOCK], uint8_t out[BLOCK]) const {
    int len = 0;
    EVP_CipherUpdate(state_->ecb, out, &len, in, int(BLOCK));
}

void Aes::cbc_decrypt(std::span<uint8_t, BLOCK> iv, std::span<uint8_t> data) const { run_cbc(state_->cbc_dec, iv, data, false); }
void Aes::cbc_encrypt(std::span<uint8_t, BLOCK> iv, std::span<uint8_t> data) const { run_cbc(state_->cbc_enc, iv, data, true); }

struct Hmac::State {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* ctx = nullptr;
    ~State() {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }
};

Hmac::Hmac(HashKind kind, std::span<const uint8_t> key) : state_(std::make_unique<State>()) {
    state_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!state_->mac) throw std::bad_alloc();
    state_->ctx = EVP_MAC_CTX_new(state_->mac);
    // OpenSSL's parameter takes a writable string; "SHA256" and its ending zero need 7 of the 8
    // bytes.
    char digest[8];
    std::string_view name = kind == HashKind::Sha1 ? "SHA1" : "SHA256";
    std::copy(name.begin(), name.end(), digest);
    digest[name.size()] = 0;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    // A null key pointer would mean that no key is given, so an empty key goes in as a valid
    // pointer with length 0.
    static const uint8_t empty_key = 0;
    if (!state_->ctx || EVP_MAC_init(state_->ctx, key.empty() ? &empty_key : key.data(), key.size(), params) != 1)
        throw std::bad_alloc();
}

Hmac::~Hmac() = default;

void Hmac::update(std::span<const uint8_t> bytes) { EVP_MAC_update(state_->ctx, bytes.data(), bytes.size()); }

SecureBytes Hmac::finish() {
    SecureBytes out(EVP_MAX_MD_SIZE);
    size_t len = 0;
    EVP_MAC_final(state_->ctx, out.data(), &len, out.size());
    out.resize(len);
    return out;
}

SecureBytes pbkdf2(HashKind kind, std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t iterations,
                   size_t out_len) {
    SecureBytes out(out_len);
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), int(password.size()), salt.data(), int(salt.size()),
                      int(iterations), kind == HashKind::Sha1 ? EVP_sha1() : EVP_sha256(), int(out_len), out.data());
    return out;
}

void start_crypto() {
    // A local static is initialised once even when threads race, so this start-up work runs a
    // single time and its results are dropped.
    static const bool started = [] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest("", 0, digest, &length, EVP_sha256(), nullptr);
        EVP_MAC_free(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
        return true;
    }();
    (void)started;
}

bool random_bytes(std::span<uint8_t> out) { return RAND_bytes(out.data(), int(out.size())) == 1; }

}  // namespace codecs

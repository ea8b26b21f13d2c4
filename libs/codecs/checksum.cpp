/*
 * Computes CRCs through ISA-L and SHA digests through OpenSSL's EVP interface. The CRC functions
 * keep no state between calls, while each hash object owns one EVP context, set up by its
 * constructor, fed by update, closed by finish and freed by its destructor. The one-shot functions
 * run that same sequence on a temporary object.
 */
#include "codecs/checksum.hpp"

#include <isa-l/crc.h>
#include <openssl/evp.h>

#include <algorithm>
#include <new>

namespace codecs {

uint32_t crc32_update(uint32_t seed, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return seed;
    // ISA-L does the inversions before and after itself, so a returned value can serve directly as
    // the next seed.
    return crc32_gzip_refl(seed, bytes.data(), bytes.size());
}

uint32_t crc32c(std::span<const uint8_t> bytes) {
    // Unlike the gzip routine, this one leaves both inversions to the caller: all ones go in and
    // the result is flipped at the end, which gives 0 for empty input.
    uint32_t crc = 0xFFFFFFFFu;
    // The library takes an int length; larger spans go in pieces.
    while (!bytes.empty()) {
        const size_t n = std::min<size_t>(bytes.size(), size_t(1) << 30);
        // Each piece starts from the CRC of the one before, so a 3 GiB span is three calls with
        // the same result as one.
        crc = crc32_iscsi(const_cast<unsigned char*>(bytes.data()), int(n), crc);
        bytes = bytes.subspan(n);
    }
    return crc ^ 0xFFFFFFFFu;
}

namespace {

void* new_digest(const EVP_MD* md) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) throw std::bad_alloc();
    return ctx;
}

// N has to match the algorithm the context was set up with, as OpenSSL writes that digest's full
// length: 20 bytes for SHA-1, 32 for SHA-256.
template <size_t N>
std::array<uint8_t, N> end_digest(void* ctx) {
    std::array<uint8_t, N> out{};
    unsigned len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx), out.data(), &len);
    return out;
}

}  // namespace

Sha1::Sha1() : ctx_(new_digest(EVP_sha1())) {}
Sha1::~Sha1() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha1::update(std::span<const uint8_t> bytes) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()); }
std::array<uint8_t, Sha1::DIGEST_SIZE> Sha1::finish() { return end_digest<DIGEST_SIZE>(ctx_); }

Sha256::Sha256() : ctx_(new_digest(EVP_sha256())) {}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::update(std::span<const uint8_t> bytes) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()); }
std::array<uint8_t, Sha256::DIGEST_SIZE> Sha256::finish() { return end_digest<DIGEST_SIZE>(ctx_); }

std::array<uint8_t, Sha1::DIGEST_SIZE> sha1(std::span<const uint8_t> bytes) {
    Sha1 h;
    h.update(bytes);
    return h.finish();
}

std::array<uint8_t, Sha256::DIGEST_SIZE> sha256(std::span<const uint8_t> bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish();
}

}  // namespace codecs

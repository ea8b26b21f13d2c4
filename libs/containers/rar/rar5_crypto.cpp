/*
 * Derives RAR 5 keys from a password and turns plain checksums into the keyed form that encrypted
 * records can store. Derivation is slow by design, so its results are kept by salt, rounds and
 * password and shared with later callers. The keyed checksums use the second derived value, not
 * the data key.
 */
#include "containers/rar/rar5_crypto.hpp"

#include <algorithm>

namespace containers::rar {

namespace {

DerivedKeys derive(std::span<const uint8_t> password, const CryptParams& p) {
    // PBKDF2 with one output block: the rounds XOR together, so three calls at growing counts
    // give the three values the format defines.
    uint32_t rounds = uint32_t(1) << p.log2_rounds;
    DerivedKeys k;
    k.key = codecs::pbkdf2(codecs::HashKind::Sha256, password, p.salt, rounds, 32);
    k.hash_key = codecs::pbkdf2(codecs::HashKind::Sha256, password, p.salt, rounds + 16, 32);
    auto check = codecs::pbkdf2(codecs::HashKind::Sha256, password, p.salt, rounds + 32, 32);
    // Folds 32 bytes to 8: k.check[0] is the XOR of bytes 0, 8, 16 and 24.
    for (size_t i = 0; i < check.size(); ++i) k.check[i % 8] ^= check[i];
    return k;
}

}  // namespace

Result<std::shared_ptr<const DerivedKeys>> KeyCache::keys(const std::optional<codecs::SecureBytes>& password,
                                                          const CryptParams& params) {
    if (!password) return fail(Error::password_required());
    // Must come before derive, which shifts by this value and runs 2 to that power rounds.
    if (params.log2_rounds > MAX_LOG2_ROUNDS) return fail(Error::unsupported("key derivation rounds"));
    std::shared_ptr<const DerivedKeys> found;
    for (auto& s : slots_)
        if (s.salt == params.salt && s.rounds == params.log2_rounds && s.password == *password) found = s.keys;
    if (!found) {
        found = std::make_shared<DerivedKeys>(derive(*password, params));
        slots_.push_back({params.salt, params.log2_rounds, *password, found});
    }
    // Tested on cached keys too, because the check value is not part of the slot's match.
    if (params.check && *params.check != found->check) return fail(Error::wrong_password());
    return found;
}

uint32_t mac_crc32(const DerivedKeys& keys, uint32_t crc) {
    codecs::Hmac h(codecs::HashKind::Sha256, keys.hash_key);
    // The CRC is hashed low byte first, and the HMAC is then folded to 32 bits in the same order,
    // byte 5 landing in bits 8-15.
    uint8_t raw[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    h.update(raw);
    auto d = h.finish();
    uint32_t out = 0;
    for (size_t i = 0; i < d.size(); ++i) out ^= uint32_t(d[i]) << ((i & 3) * 8);
    return out;
}

std::array<uint8_t, 32> mac_blake2(const DerivedKeys& keys, std::span<const uint8_t, 32> digest) {
    codecs::Hmac h(codecs::HashKind::Sha256, keys.hash_key);
    h.update(digest);
    auto d = h.finish();
    std::array<uint8_t, 32> out{};
    std::copy_n(d.begin(), std::min<size_t>(32, d.size()), out.begin());
    return out;
}

}  // namespace containers::rar

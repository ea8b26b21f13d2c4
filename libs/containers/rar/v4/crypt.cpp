#include "containers/rar/v4/crypt.hpp"

#include <cstring>

#include "containers/rar/v4/crc.hpp"
#include "containers/rar/v4/sha1.hpp"

namespace containers::rar::v4 {
namespace {

// UTF-8 to UTF-16LE bytes, into wiped storage. Invalid sequences pass through byte by byte.
codecs::SecureBytes utf16le(std::span<const uint8_t> s) {
    codecs::SecureBytes out;
    out.reserve(s.size() * 4);
    auto put = [&](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    for (size_t i = 0; i < s.size();) {
        uint8_t c = s[i];
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xc0 && c < 0xe0 && i + 1 < s.size()) cp = c & 0x1f, n = 2;
        else if (c >= 0xe0 && c < 0xf0 && i + 2 < s.size()) cp = c & 0x0f, n = 3;
        else if (c >= 0xf0 && c < 0xf8 && i + 3 < s.size()) cp = c & 0x07, n = 4;
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) ok = false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        if (!ok) cp = c, n = 1;
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xd800 + (cp >> 10));
            put(0xdc00 + (cp & 0x3ff));
        } else {
            put(cp);
        }
    }
    return out;
}

uint16_t ror16(uint16_t x) { return static_cast<uint16_t>((x >> 1) | (x << 15)); }

}  // namespace

Rar3Key::~Rar3Key() {
    codecs::secure_wipe(key.data(), key.size());
    codecs::secure_wipe(iv.data(), iv.size());
}

std::unique_ptr<Rar3Key> derive_rar3_key(std::span<const uint8_t> password, std::span<const uint8_t> salt) {
    constexpr uint32_t kRounds = 0x40000;
    codecs::SecureBytes raw = utf16le(password);
    // Passwords are limited to 127 characters.
    if (raw.size() > 254) raw.resize(254);
    raw.insert(raw.end(), salt.begin(), salt.end());
    auto result = std::make_unique<Rar3Key>();
    Sha1State sha;
    for (uint32_t i = 0; i < kRounds; ++i) {
        sha.update(raw.data(), raw.size());
        uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)};
        sha.update(counter, 3);
        if (i % (kRounds / 16) == 0) {
            auto d = sha.digest();
            result->iv[i / (kRounds / 16)] = d[19];
            codecs::secure_wipe(d.data(), d.size());
        }
    }
    auto d = sha.digest();
    // The key is the first four digest words, each stored least significant byte first.
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) result->key[4 * w + b] = d[4 * w + 3 - b];
    codecs::secure_wipe(d.data(), d.size());
    sha.wipe();
    return result;
}

Rar15Cipher::Rar15Cipher(std::span<const uint8_t> password) {
    uint32_t crc = crc32_update(0xffffffff, password.data(), password.size());
    key_[0] = static_cast<uint16_t>(crc);
    key_[1] = static_cast<uint16_t>(crc >> 16);
    key_[2] = key_[3] = 0;
    for (uint8_t p : password) {
        key_[2] = static_cast<uint16_t>(key_[2] ^ p ^ kCrcTable[p]);
        key_[3] = static_cast<uint16_t>(key_[3] + p + (kCrcTable[p] >> 16));
    }
}

Rar15Cipher::~Rar15Cipher() { codecs::secure_wipe(key_, sizeof(key_)); }

void Rar15Cipher::crypt(uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        key_[0] = static_cast<uint16_t>(key_[0] + 0x1234);
        uint32_t t = kCrcTable[(key_[0] & 0x1fe) >> 1];
        key_[1] = static_cast<uint16_t>(key_[1] ^ t);
        key_[2] = static_cast<uint16_t>(key_[2] - (t >> 16));
        key_[0] = static_cast<uint16_t>(key_[0] ^ key_[2]);
        key_[3] = static_cast<uint16_t>(ror16(key_[3]) ^ key_[1]);
        key_[3] = ror16(key_[3]);
        key_[0] = static_cast<uint16_t>(key_[0] ^ key_[3]);
        data[i] ^= static_cast<uint8_t>(key_[0] >> 8);
    }
}

std::unique_ptr<DecryptingReader> DecryptingReader::aes(codecs::io::Reader& inner, const Rar3Key& key) {
    std::unique_ptr<DecryptingReader> r(new DecryptingReader(inner));
    r->aes_ = codecs::Aes::create(key.key);
    r->iv_ = key.iv;
    return r;
}

std::unique_ptr<DecryptingReader> DecryptingReader::rar15(codecs::io::Reader& inner, std::span<const uint8_t> password) {
    std::unique_ptr<DecryptingReader> r(new DecryptingReader(inner));
    r->rar15_ = std::make_unique<Rar15Cipher>(password);
    return r;
}

DecryptingReader::~DecryptingReader() { codecs::secure_wipe(iv_.data(), iv_.size()); }

codecs::io::IoResult<size_t> DecryptingReader::read(std::span<uint8_t> out) {
    if (out.empty()) return 0;
    if (pending_pos_ >= pending_.size()) {
        pending_.resize(0x10000);
        auto got = codecs::io::read_full(inner_, pending_);
        if (!got) return std::unexpected(got.error());
        size_t n = *got;
        if (aes_) n -= n % 16;  // a partial block at the end cannot be decrypted and is dropped
        pending_.resize(n);
        pending_pos_ = 0;
        if (n == 0) return 0;
        if (aes_) aes_->cbc_decrypt(iv_, pending_);
        else rar15_->crypt(pending_.data(), n);
    }
    size_t n = std::min(out.size(), pending_.size() - pending_pos_);
    std::memcpy(out.data(), pending_.data() + pending_pos_, n);
    pending_pos_ += n;
    return n;
}

}  // namespace containers::rar::v4

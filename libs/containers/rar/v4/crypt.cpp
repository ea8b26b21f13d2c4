/*
 * Turns a password into cipher state and decrypts packed data in place behind one interface. Each
 * cipher sets up its state in its constructor, moves it on with the data it handles and wipes its
 * own arrays in its destructor, so one object serves one stream, fed in order from the first byte.
 * DecryptingReader pulls up to 64 KiB from an inner reader, gives the whole blocks to its cipher
 * and hands the plaintext out in pieces. The AES cipher needs a key and IV made beforehand by
 * derive_rar3_key(); the older ones work from password bytes directly, or from a fixed key for
 * comments.
 */
#include "containers/rar/v4/crypt.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/utf8.hpp"
#include "containers/rar/v4/crc.hpp"
#include "containers/rar/v4/sha1.hpp"

namespace containers::rar::v4 {
namespace {

uint16_t ror16(uint16_t x) { return static_cast<uint16_t>((x >> 1) | (x << 15)); }
// n must lie between 1 and 31, because a shift by 32 bits is undefined; the cipher rounds use 11
// and 17.
uint32_t rol32(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// The RAR 2.0 substitution table before the password shuffles it (a permutation of 0-255).
constexpr std::array<uint8_t, 256> kRar20Substitution = {
    215,  19, 149,  35,  73, 197, 192, 205, 249,  28,  16, 119,  48, 221,   2,  42,
    232,   1, 177, 233,  14,  88, 219,  25, 223, 195, 244,  90,  87, 239, 153, 137,
    255, 199, 147,  70,  92,  66, 246,  13, 216,  40,  62,  29, 217, 230,  86,   6,
     71,  24, 171, 196, 101, 113, 218, 123,  93,  91, 163, 178, 202,  67,  44, 235,
    107, 250,  75, 234,  49, 167, 125, 211,  83, 114, 157, 144,  32, 193, 143,  36,
    158, 124, 247, 187,  89, 214, 141,  47, 121, 228,  61, 130, 213, 194, 174, 251,
     97, 110,  54, 229, 115,  57, 152,  94, 105, 243, 212,  55, 209, 245,  63,  11,
    164, 200,  31, 156,  81, 176, 227,  21,  76,  99, 139, 188, 127,  17, 248,  51,
    207, 120, 189, 210,   8, 226,  41,  72, 183, 203, 135, 165, 166,  60,  98,   7,
    122,  38, 155, 170,  69, 172, 252, 238,  39, 134,  59, 128, 236,  27, 240,  80,
    131,   3,  85, 206, 145,  79, 154, 142, 159, 220, 201, 133,  74,  64,  20, 129,
    224, 185, 138, 103, 173, 182,  43,  34, 254,  82, 198, 151, 231, 180,  58,  10,
    118,  26, 102,  12,  50, 132,  22, 191, 136, 111, 162, 179,  45,   4, 148, 108,
    161,  56,  78, 126, 242, 222,  15, 175, 146,  23,  33, 241, 181, 190,  77, 225,
      0,  46, 169, 186,  68,  95, 237,  65,  53, 208, 253, 168,   9,  18, 100,  52,
    116, 184, 160,  96, 109,  37,  30, 106, 140, 104, 150,   5, 204, 117, 112,  84,
};

// Passwords of the old ciphers are at most 127 bytes; longer ones are cut there.
constexpr size_t kMaxOldPassword = 127;

}  // namespace

Rar3Key::~Rar3Key() {
    codecs::secure_wipe(key.data(), key.size());
    codecs::secure_wipe(iv.data(), iv.size());
}

// A single SHA-1 state runs through all the rounds, so the cost cannot be cut by skipping any of
// them. The final digest gives the key, and interim digests give the IV.
std::unique_ptr<Rar3Key> derive_rar3_key(std::span<const uint8_t> password, std::span<const uint8_t> salt) {
    constexpr uint32_t kRounds = 0x40000;
    // Bytes that are not UTF-8 stand for themselves, as in passwords typed in a Latin-1 locale.
    codecs::SecureBytes raw = codecs::utf8_to_utf16le(password, codecs::InvalidUtf8::Latin1);
    // Passwords are limited to 127 characters.
    if (raw.size() > 254) raw.resize(254);
    // The salt is appended after the cut to 254 bytes, so a long password cannot push it out.
    raw.insert(raw.end(), salt.begin(), salt.end());
    auto result = std::make_unique<Rar3Key>();
    Sha1State sha;
    for (uint32_t i = 0; i < kRounds; ++i) {
        sha.update(raw.data(), raw.size());
        // The round number goes in as three bytes, lowest first; the last round, 0x3ffff, still
        // fits.
        uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)};
        sha.update(counter, 3);
        // Every 0x4000 rounds the last byte of an interim digest becomes the next IV byte: round 0
        // gives iv[0], round 0x4000 gives iv[1] and round 0x3c000 gives iv[15]. Hashing goes on
        // afterwards, so digest() has to leave the running state as it was.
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

// The third byte is rotated left by one after each addition, which makes the result depend on the
// order of the characters. For the bytes 0x41, 0x42 the key goes from 41 41 82 to 83 03 89 (hex).
Rar13Cipher::Rar13Cipher(std::span<const uint8_t> password) {
    for (uint8_t p : password) {
        key_[0] = static_cast<uint8_t>(key_[0] + p);
        key_[1] = static_cast<uint8_t>(key_[1] ^ p);
        uint8_t k2 = static_cast<uint8_t>(key_[2] + p);
        key_[2] = static_cast<uint8_t>((k2 << 1) | (k2 >> 7));
    }
}

// The default constructor is private, hence new instead of make_unique. With the key 0, 7, 77 the
// first data byte is lowered by 84 and the second by 245.
std::unique_ptr<Rar13Cipher> Rar13Cipher::for_comments() {
    std::unique_ptr<Rar13Cipher> c(new Rar13Cipher());
    c->key_[1] = 7;
    c->key_[2] = 77;
    return c;
}

Rar13Cipher::~Rar13Cipher() { codecs::secure_wipe(key_, sizeof(key_)); }

void Rar13Cipher::decrypt(std::span<uint8_t> data) {
    for (uint8_t& b : data) {
        key_[1] = static_cast<uint8_t>(key_[1] + key_[2]);
        key_[0] = static_cast<uint8_t>(key_[0] + key_[1]);
        b = static_cast<uint8_t>(b - key_[0]);
    }
}

Rar15Cipher::Rar15Cipher(std::span<const uint8_t> password) {
    // This is the raw CRC register, without the final complement that crc32() applies;
    // complementing it would give a different key.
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

// XOR with a keystream: the same operation encrypts.
void Rar15Cipher::decrypt(std::span<uint8_t> data) {
    for (uint8_t& b : data) {
        key_[0] = static_cast<uint16_t>(key_[0] + 0x1234);
        // Bits 1 to 8 of the first word pick the table entry: a word of 0x1234 selects entry 0x1a.
        // The low half of the entry feeds key_[1], the high half key_[2].
        uint32_t t = kCrcTable[(key_[0] & 0x1fe) >> 1];
        key_[1] = static_cast<uint16_t>(key_[1] ^ t);
        key_[2] = static_cast<uint16_t>(key_[2] - (t >> 16));
        key_[0] = static_cast<uint16_t>(key_[0] ^ key_[2]);
        // Each step uses words already changed for this byte, so the statements cannot be
        // reordered. The data never enters the state.
        key_[3] = static_cast<uint16_t>(ror16(key_[3]) ^ key_[1]);
        key_[3] = ror16(key_[3]);
        key_[0] = static_cast<uint16_t>(key_[0] ^ key_[3]);
        b ^= static_cast<uint8_t>(key_[0] >> 8);
    }
}

Rar20Cipher::Rar20Cipher(std::span<const uint8_t> password) : key_{0xd3a3b879, 0x3f6d12f7, 0x7515a235, 0xa4e7f123} {
    subst_ = kRar20Substitution;
    // Rounding length + 16 down to a block always leaves at least one zero byte after the
    // password: 5 bytes give a buffer of 16, 16 give 32, 127 give 128. The shuffle below relies on
    // it, since an odd length makes it read psw[length].
    size_t length = std::min(password.size(), kMaxOldPassword);
    // The password, zero-padded to whole blocks; the byte after the last one reads as zero.
    codecs::SecureBytes psw((length + kBlock) & ~(kBlock - 1), 0);
    std::copy(password.begin(), password.begin() + static_cast<std::ptrdiff_t>(length), psw.begin());
    for (unsigned j = 0; j < 256; ++j) {
        for (size_t i = 0; i < length; i += 2) {
            // Swap along the run of table slots from one CRC-chosen index to another.
            uint8_t to = static_cast<uint8_t>(kCrcTable[(psw[i + 1] + j) & 0xff]);
            uint8_t at = static_cast<uint8_t>(kCrcTable[(psw[i] - j) & 0xff]);
            // The index wraps at 256, so the walk reaches its end after at most 255 swaps, and
            // none when both indexes are equal. Swapping keeps the table a permutation. The
            // shuffle has to be complete before the password is encrypted below, as the rounds
            // substitute through this table.
            for (unsigned step = 1; at != to; at = static_cast<uint8_t>(at + 1), ++step)
                std::swap(subst_[at], subst_[(at + i + step) & 0xff]);
        }
    }
    // Encrypting the password itself leaves its ciphertext in the key words.
    for (size_t i = 0; i < length; i += kBlock) encrypt_block(psw.data() + i);
}

Rar20Cipher::~Rar20Cipher() {
    codecs::secure_wipe(key_, sizeof(key_));
    codecs::secure_wipe(subst_.data(), subst_.size());
}

uint32_t Rar20Cipher::substitute(uint32_t w) const {
    return subst_[w & 0xff] | (uint32_t(subst_[(w >> 8) & 0xff]) << 8) | (uint32_t(subst_[(w >> 16) & 0xff]) << 16) |
           (uint32_t(subst_[w >> 24]) << 24);
}

void Rar20Cipher::absorb(const uint8_t* block) {
    // Each key word takes every fourth byte of the block: key_[1] absorbs bytes 1, 5, 9 and 13.
    for (size_t i = 0; i < kBlock; i += 4)
        for (size_t w = 0; w < 4; ++w) key_[w] ^= kCrcTable[block[i + w]];
}

// A Feistel network over the four words: each round replaces one pair with itself XOR a
// function of the other pair, so running the rounds backwards undoes it.
void Rar20Cipher::run_rounds(uint8_t* block, bool backwards) const {
    uint32_t a = codecs::le32(block) ^ key_[0], b = codecs::le32(block + 4) ^ key_[1];
    uint32_t c = codecs::le32(block + 8) ^ key_[2], d = codecs::le32(block + 12) ^ key_[3];
    for (unsigned step = 0; step < 32; ++step) {
        const unsigned round = backwards ? 31 - step : step;
        // Going forwards the key words are used in the order 0, 1, 2, 3; backwards the first round
        // is 31 and starts with key_[3]. The key stays fixed during the rounds, and the callers
        // change it only afterwards.
        uint32_t k = key_[round & 3];
        uint32_t ta = a ^ substitute((c + rol32(d, 11)) ^ k);
        uint32_t tb = b ^ substitute((d ^ rol32(c, 17)) + k);
        a = c, b = d, c = ta, d = tb;
    }
    // The halves are written out swapped. That lets the same loop, run with the rounds reversed,
    // start from the right pair and end with the original block.
    codecs::set_le32(block, c ^ key_[0]);
    codecs::set_le32(block + 4, d ^ key_[1]);
    codecs::set_le32(block + 8, a ^ key_[2]);
    codecs::set_le32(block + 12, b ^ key_[3]);
}

// By the time of absorb() the block holds ciphertext, which is also what decrypt_block() absorbs,
// so both directions keep the same key sequence.
void Rar20Cipher::encrypt_block(uint8_t* block) {
    run_rounds(block, false);
    absorb(block);
}

void Rar20Cipher::decrypt_block(uint8_t* block) {
    uint8_t in[kBlock];
    // The rounds overwrite the block, but the key must absorb the ciphertext, so it is saved
    // first.
    std::memcpy(in, block, kBlock);
    run_rounds(block, true);
    absorb(in);
    codecs::secure_wipe(in, sizeof(in));
}

void Rar20Cipher::decrypt(std::span<uint8_t> data) {
    // A tail shorter than 16 bytes is left undecrypted.
    for (size_t i = 0; i + kBlock <= data.size(); i += kBlock) decrypt_block(data.data() + i);
}

Rar3Cipher::Rar3Cipher(const Rar3Key& key) : aes_(codecs::Aes::create(key.key)), iv_(key.iv) {}

Rar3Cipher::~Rar3Cipher() { codecs::secure_wipe(iv_.data(), iv_.size()); }

// The IV member is handed to each call, so that the CBC chain can carry on from one call to the
// next.
void Rar3Cipher::decrypt(std::span<uint8_t> data) { aes_->cbc_decrypt(iv_, data); }

// May return fewer bytes than asked for, as it never joins two buffer loads. For a non-empty
// request, 0 means the end of the data.
codecs::io::IoResult<size_t> DecryptingReader::read(std::span<uint8_t> out) {
    if (out.empty()) return 0;
    if (pending_pos_ >= pending_.size()) {
        pending_.resize(0x10000);
        auto got = codecs::io::read_full(inner_, pending_);
        if (!got) return std::unexpected(got.error());
        // Rounds down to whole blocks: 100 bytes with a block size of 16 become 96. A full buffer
        // of 0x10000 loses nothing, so only the end of the data can be cut.
        size_t n = *got - *got % cipher_->block_size();
        pending_.resize(n);
        pending_pos_ = 0;
        if (n == 0) return 0;
        cipher_->decrypt(pending_);
    }
    size_t n = std::min(out.size(), pending_.size() - pending_pos_);
    std::memcpy(out.data(), pending_.data() + pending_pos_, n);
    pending_pos_ += n;
    return n;
}

}  // namespace containers::rar::v4

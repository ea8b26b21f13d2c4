/*
 * Turns a password and a short property record into an AES key and IV, then runs a CBC stream
 * through a 64 KiB buffer in either direction. For writing, fresh_parameters gives salt and IV,
 * make_encoder derives the key and encode_properties gives the bytes a reader needs; for reading,
 * make_decoder parses those bytes, derives the same key and returns a reader that pulls and
 * decrypts on demand. Both streams keep their IV and buffer position between calls, so data must
 * pass in order, and an encrypted stream is complete only after finish().
 */
#include "codecs/sevenz_aes.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/checksum.hpp"
#include "codecs/crypto.hpp"

namespace codecs::sevenz_aes {
namespace {

// Serves plaintext from buf_[pos_, end_) and refills only when that range is empty. left_ counts
// the bytes still allowed out, which holds back the zero padding: with 20 real bytes in 32
// encrypted ones and a limit of 20, the last 12 never leave. Without a limit the padding is given
// too.
class Decryptor final : public io::Reader {
public:
    Decryptor(std::unique_ptr<io::Reader> input, std::unique_ptr<Aes> aes, std::array<uint8_t, 16> iv,
              std::optional<uint64_t> limit)
        : input_(std::move(input)), aes_(std::move(aes)), iv_(iv), left_(limit.value_or(UINT64_MAX)) {}

    io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (out.empty() || left_ == 0) return 0;
        if (pos_ == end_) {
            auto f = refill();
            if (!f) return std::unexpected(f.error());
            // A refill that adds nothing means the input ended on a block boundary; that is a
            // normal end even if left_ is not yet zero.
            if (pos_ == end_) return 0;
        }
        size_t n = std::min<uint64_t>({out.size(), end_ - pos_, left_});
        std::memcpy(out.data(), buf_.data() + pos_, n);
        pos_ += n;
        left_ -= n;
        return n;
    }

private:
    io::IoResult<void> refill() {
        pos_ = end_ = 0;
        size_t have = 0;
        // Decrypt whole blocks only; a stream that ends inside a block is damaged.
        while (have < buf_.size()) {
            auto n = input_->read(std::span(buf_).subspan(have));
            if (!n) {
                if (n.error().kind() == io::IoKind::Interrupted) continue;
                return std::unexpected(n.error());
            }
            if (*n == 0) break;
            have += *n;
            // A short read is enough once it ends on a block boundary: reads of 10 and 22 bytes
            // stop at 32, while 10 alone must wait for more. The buffer size is a multiple of 16,
            // so a started block always has room to be completed.
            if (have % Aes::BLOCK == 0) break;
        }
        if (have % Aes::BLOCK != 0) return std::unexpected(Error::corrupt("encrypted data is not a whole number of blocks").to_io());
        // CBC mixes each block with the ciphertext block before it, so refills have to run in
        // stream order on the same iv_.
        aes_->cbc_decrypt(iv_, std::span(buf_).first(have));
        end_ = have;
        return {};
    }

    std::unique_ptr<io::Reader> input_;
    std::unique_ptr<Aes> aes_;
    std::array<uint8_t, 16> iv_;
    uint64_t left_;
    SecureBytes buf_ = SecureBytes(1 << 16);
    size_t pos_ = 0, end_ = 0;
};

// Collects plaintext in buf_ and encrypts it in place when the buffer is full or at finish(). out_
// is only referenced, so the writer must outlive this object.
class Encryptor final : public Encoder {
public:
    Encryptor(io::Writer& out, std::unique_ptr<Aes> aes, const Parameters& params)
        : out_(out), aes_(std::move(aes)), iv_(params.iv), properties_(encode_properties(params)) {}

    std::vector<uint8_t> properties() const override { return properties_; }

    io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (finished_) return io_fail(Error::unsupported("writing after finish"));
        while (!data.empty()) {
            const size_t n = std::min(data.size(), buf_.size() - held_);
            std::memcpy(buf_.data() + held_, data.data(), n);
            held_ += n;
            data = data.subspan(n);
            // Flushing a full buffer at once keeps held_ below the buffer size after a successful
            // write, which leaves room for the next copy and for the padding.
            if (held_ == buf_.size())
                if (auto r = flush_blocks(); !r) return r;
        }
        return {};
    }

    io::IoResult<void> finish() override {
        if (finished_) return {};
        // Set before the flush, so a second finish() writes nothing, even when the first one
        // failed.
        finished_ = true;
        // Rounds up to whole blocks: 20 held bytes become 32, 32 stay 32, and 0 stay 0, so an
        // empty stream writes nothing.
        const size_t padded = (held_ + Aes::BLOCK - 1) / Aes::BLOCK * Aes::BLOCK;
        std::fill(buf_.begin() + held_, buf_.begin() + padded, 0);
        held_ = padded;
        return flush_blocks();
    }

private:
    // Encrypts and writes the whole blocks held; a partial block stays for the next call.
    io::IoResult<void> flush_blocks() {
        const size_t whole = held_ / Aes::BLOCK * Aes::BLOCK;
        if (whole == 0) return {};
        aes_->cbc_encrypt(iv_, std::span(buf_).first(whole));
        if (auto r = out_.write(std::span(buf_).first(whole)); !r) return r;
        std::memmove(buf_.data(), buf_.data() + whole, held_ - whole);
        held_ -= whole;
        return {};
    }

    io::Writer& out_;
    std::unique_ptr<Aes> aes_;
    std::array<uint8_t, 16> iv_;
    std::vector<uint8_t> properties_;
    SecureBytes buf_ = SecureBytes(1 << 16);
    size_t held_ = 0;
    bool finished_ = false;
};

}  // namespace

Result<Parameters> fresh_parameters(uint32_t cycles_power) {
    Parameters params;
    params.cycles_power = cycles_power;
    params.salt.resize(16);
    if (!random_bytes(params.salt)) return fail(Error::io(io::IoError(io::IoKind::Other, "Can't generate salt")));
    if (!random_bytes(params.iv)) return fail(Error::io(io::IoError(io::IoKind::Other, "Can't generate IV")));
    return params;
}

// With a power of 19 and a 16-byte salt the head is 0xD3 0xFF and the record is 34 bytes long. The
// power must fit in six bits and the salt in 16 bytes, because derive_key uses both uncut while a
// reader sees only what is stored here.
std::vector<uint8_t> encode_properties(const Parameters& params) {
    const size_t salt_size = std::min<size_t>(params.salt.size(), 16);
    // Laid out in one piece: appending salt and IV to the two-byte head made g++ 12 see a copy past its
    // end (-Warray-bounds) inside vector::insert.
    std::vector<uint8_t> p(2 + salt_size + params.iv.size());
    uint8_t first = uint8_t(params.cycles_power & 0x3F);
    if (salt_size > 0) first |= 0x80;
    first |= 0x40;  // the IV is always written, all 16 bytes
    p[0] = first;
    // Each length is a presence bit worth 1 plus a nibble with the rest, so 16 is stored as 1 +
    // 15.
    p[1] = uint8_t(((salt_size == 0 ? 0 : salt_size - 1) << 4) | 15);
    auto at = std::copy_n(params.salt.begin(), salt_size, p.begin() + 2);
    std::copy(params.iv.begin(), params.iv.end(), at);
    return p;
}

Result<std::unique_ptr<Encoder>> make_encoder(io::Writer& out, std::span<const uint8_t> password,
                                              const Parameters& params) {
    // key is wiped when its storage is freed on return, on the failure path as well.
    auto key = derive_key(password, params);
    auto aes = Aes::create(key);
    if (!aes) return fail(Error::unsupported("AES key size"));
    return std::unique_ptr<Encoder>(std::make_unique<Encryptor>(out, std::move(aes), params));
}

Result<Parameters> parse_properties(std::span<const uint8_t> p) {
    Parameters params;
    if (p.empty()) return fail(Error::corrupt("AES properties missing"));
    params.cycles_power = p[0] & 0x3F;
    // With neither salt nor IV one byte is a full record; the salt stays empty and the IV all
    // zeros.
    if ((p[0] & 0xC0) == 0) return params;
    if (p.size() < 2) return fail(Error::corrupt("AES properties too short"));
    // Either size comes out between 0 and 16, so the IV fits its array. For example 0x53 0x07
    // means power 19, no salt and 1 + 7 = 8 IV bytes; the other 8 remain zero.
    const size_t salt_size = ((p[0] >> 7) & 1) + (p[1] >> 4);
    const size_t iv_size = ((p[0] >> 6) & 1) + (p[1] & 0x0F);
    if (p.size() < 2 + salt_size + iv_size) return fail(Error::corrupt("AES properties too short"));
    params.salt.assign(p.begin() + 2, p.begin() + 2 + salt_size);
    std::copy_n(p.begin() + 2 + salt_size, iv_size, params.iv.begin());
    return params;
}

SecureBytes derive_key(std::span<const uint8_t> password, const Parameters& params) {
    SecureBytes key(32, 0);
    // Salt first, then password, and whatever goes past 32 bytes is ignored.
    if (params.cycles_power == RAW_KEY_CYCLES) {
        size_t at = 0;
        for (uint8_t b : params.salt)
            if (at < key.size()) key[at++] = b;
        for (uint8_t b : password)
            if (at < key.size()) key[at++] = b;
        return key;
    }
    // The hash input is (salt, password, counter) repeated; it is fed in large pieces laid out once,
    // with only the counters rewritten between pieces.
    const size_t unit = params.salt.size() + password.size() + 8;
    const uint64_t rounds = uint64_t(1) << params.cycles_power;
    // As many units as fit in 64 KiB, but at least one for a very long password and no more than
    // the rounds asked for. A 16-byte salt and a 16-byte password make a unit of 40 bytes and a
    // piece of 1638 units, so 2^19 rounds take 320 full pieces and a last one of 128 units.
    const uint64_t per_piece = std::min<uint64_t>(rounds, std::max<uint64_t>(1, (1 << 16) / unit));
    SecureBytes piece(size_t(per_piece * unit));
    for (uint64_t k = 0; k < per_piece; ++k) {
        uint8_t* at = piece.data() + k * unit;
        std::copy(params.salt.begin(), params.salt.end(), at);
        std::copy(password.begin(), password.end(), at + params.salt.size());
    }
    Sha256 sha;
    for (uint64_t done = 0; done < rounds;) {
        const uint64_t n = std::min(per_piece, rounds - done);
        for (uint64_t k = 0; k < n; ++k) {
            // The counter fills the last 8 bytes of a unit, low byte first, and runs on across
            // pieces, so the piece size does not affect the key.
            uint8_t* counter = piece.data() + k * unit + unit - 8;
            const uint64_t value = done + k;
            for (int b = 0; b < 8; ++b) counter[b] = uint8_t(value >> (8 * b));
        }
        sha.update(std::span(piece).first(size_t(n * unit)));
        done += n;
    }
    auto digest = sha.finish();
    std::copy(digest.begin(), digest.end(), key.begin());
    // The digest is the key itself but does not live in a SecureBytes, so it has to be wiped by
    // hand.
    secure_wipe(digest.data(), digest.size());
    return key;
}

Result<std::unique_ptr<io::Reader>> make_decoder(std::unique_ptr<io::Reader> input, std::span<const uint8_t> properties,
                                                 std::span<const uint8_t> password, std::optional<uint64_t> unpacked_size) {
    auto params = parse_properties(properties);
    if (!params) return fail(params.error());
    // Checked before derive_key because the power sets its running time: 25 to 62 are refused,
    // while 63 passes since it hashes nothing.
    if (params->cycles_power > MAX_CYCLES_POWER && params->cycles_power != RAW_KEY_CYCLES)
        return fail(Error::unsupported("AES key derivation with 2^" + std::to_string(params->cycles_power) + " rounds"));
    auto key = derive_key(password, *params);
    auto aes = Aes::create(key);
    if (!aes) return fail(Error::unsupported("AES key size"));
    return std::unique_ptr<io::Reader>(std::make_unique<Decryptor>(std::move(input), std::move(aes), params->iv, unpacked_size));
}

}  // namespace codecs::sevenz_aes

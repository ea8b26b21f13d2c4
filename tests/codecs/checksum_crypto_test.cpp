// Check values and the OpenSSL wrappers against published test vectors; streaming in pieces must
// equal one call.
#include <blake2.h>
#include <gtest/gtest.h>

#include <string>

#include "codecs/checksum.hpp"
#include "codecs/crypto.hpp"
#include "codecs/error.hpp"
#include "testkit.hpp"

namespace {

// A view, not a copy: the text must outlive the span, as the string literals passed here do. The
// terminating zero is not part of it.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

template <class Range>
std::string hex(const Range& r) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : r) {
        // High half first, as digests are printed, and always two digits: the byte 0x0A gives
        // "0a".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(Checksums, KnownValuesAndStreaming) {
    // The first argument is the checksum so far, 0 at the start; the nine digits are the customary
    // check input for CRC-32.
    EXPECT_EQ(codecs::crc32_update(0, bytes_of("123456789")), 0xCBF43926u);
    const auto data = testkit::random_bytes(100001, 5);
    codecs::Crc32 pieces;
    // A first piece of 7 bytes makes the second start at an odd offset, with 99,994 bytes to go.
    pieces.update(std::span(data).first(7));
    pieces.update(std::span(data).subspan(7));
    EXPECT_EQ(pieces.value(), codecs::crc32_update(0, data));
    EXPECT_EQ(hex(codecs::sha1(bytes_of("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(codecs::sha256(bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Our tree on libb2's BLAKE2s leaves against the library's own BLAKE2sp: around the 64-byte block and
// the 512-byte stripe of the eight leaves, and past the size from which the leaves run in parallel.
// Each length also goes in as pieces that split blocks and stripes unevenly.
TEST(Checksums, Blake2spEqualsTheLibrary) {
    // 5 MiB and 7 bytes: 10,240 whole stripes and a short tail, so the longest input does not end
    // on a block either.
    const auto data = testkit::random_bytes((5u << 20) + 7, 11);
    for (size_t length : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(511), size_t(512),
                          size_t(513), data.size()}) {
        SCOPED_TRACE(length);
        const auto input = std::span(data).first(length);
        std::array<uint8_t, 32> expected{};
        // The library takes output, input and key, then their three lengths in the same order; a
        // null key of length 0 asks for the plain hash.
        ASSERT_EQ(blake2sp(expected.data(), input.data(), nullptr, expected.size(), input.size(), 0), 0);
        codecs::Blake2sp whole;
        whole.update(input);
        EXPECT_EQ(hex(whole.finish()), hex(expected));
        codecs::Blake2sp pieces;
        // The pieces are 1, 4, 13, 40, 121 bytes and so on, the last one cut to what is left: 65
        // bytes go in as 1, 4, 13, 40 and 7. For length 0 the loop does not run, and finishing
        // without an update must still match.
        for (size_t at = 0, step = 1; at < length; step = step * 3 + 1) {
            const size_t n = std::min(step, length - at);
            pieces.update(input.subspan(at, n));
            at += n;
        }
        EXPECT_EQ(hex(pieces.finish()), hex(expected));
    }
}

TEST(Crypto, AesBlockAndCbc) {
    std::vector<uint8_t> key(16);
    // The key is 00 01 to 0f and the block 00 11 to ff, the input of the standard's example; 0x11
    // * 15 is 0xFF, so no value overflows its byte.
    for (int i = 0; i < 16; ++i) key[size_t(i)] = uint8_t(i);
    auto aes = codecs::Aes::create(key);
    ASSERT_TRUE(aes);
    uint8_t in[16], out[16];
    for (int i = 0; i < 16; ++i) in[i] = uint8_t(0x11 * i);
    aes->encrypt_block(in, out);
    EXPECT_EQ(hex(std::span(out)), "69c4e0d86a7b0430d8cdb78070b4c55a");  // FIPS-197 C.1
    // AES keys have 16, 24 or 32 bytes; another length must be refused at creation.
    EXPECT_FALSE(codecs::Aes::create(std::vector<uint8_t>(15)));

    // CBC in two calls equals one call, and decrypting restores the plaintext.
    auto key256 = testkit::random_bytes(32, 9);
    auto cbc = codecs::Aes::create(key256);
    const auto plain = testkit::random_bytes(160, 10);
    // One vector for each run, all starting equal, because the calls update them: after a call the
    // vector has to hold the last ciphertext block for the next call to chain from. Sharing one
    // between runs would start the later run from the wrong block.
    std::array<uint8_t, 16> iv_a{}, iv_b{}, iv_c{};
    auto whole = plain, split = plain;
    cbc->cbc_encrypt(iv_a, whole);
    // CBC works on whole 16-byte blocks, so the cut must fall between two: 48 bytes are three
    // blocks, and the 32 used for decryption below are two.
    cbc->cbc_encrypt(iv_b, std::span(split).first(48));
    cbc->cbc_encrypt(iv_b, std::span(split).subspan(48));
    EXPECT_EQ(whole, split);
    cbc->cbc_decrypt(iv_c, std::span(whole).first(32));
    cbc->cbc_decrypt(iv_c, std::span(whole).subspan(32));
    EXPECT_EQ(whole, plain);
}

TEST(Crypto, HmacAndPbkdf2Vectors) {
    codecs::Hmac h(codecs::HashKind::Sha256, bytes_of("Jefe"));
    // Split in the middle of the message; the result must be the one for the joined text.
    h.update(bytes_of("what do ya want "));
    h.update(bytes_of("for nothing?"));
    EXPECT_EQ(hex(h.finish()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");  // RFC 4231
    codecs::Hmac h1(codecs::HashKind::Sha1, bytes_of("Jefe"));
    h1.update(bytes_of("what do ya want for nothing?"));
    EXPECT_EQ(hex(h1.finish()), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");  // RFC 2202
    // The last two arguments are the iteration count and the number of key bytes wanted: 2 rounds
    // and 20 bytes here, 1 round and 32 bytes below.
    EXPECT_EQ(hex(codecs::pbkdf2(codecs::HashKind::Sha1, bytes_of("password"), bytes_of("salt"), 2, 20)),
              "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");  // RFC 6070
    EXPECT_EQ(hex(codecs::pbkdf2(codecs::HashKind::Sha256, bytes_of("password"), bytes_of("salt"), 1, 32)),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    // Both start out equal, so a call that reports success without filling its buffer is caught
    // below. Two real 32-byte draws are equal with a chance of 1 in 2^256.
    std::array<uint8_t, 32> r1{}, r2{};
    ASSERT_TRUE(codecs::random_bytes(r1));
    ASSERT_TRUE(codecs::random_bytes(r2));
    EXPECT_NE(r1, r2);
}

TEST(Errors, TravelThroughIoErrors) {
    const auto limit = codecs::Error::codec_memory().to_io();
    // The kind is translated for callers that know only I/O errors, while the codec's own text is
    // kept.
    EXPECT_EQ(limit.kind(), codecs::io::IoKind::OutOfMemory);
    EXPECT_EQ(limit.display(), "limit exceeded: codec memory");
    const auto corrupt = codecs::Error::corrupt("bad block").to_io();
    EXPECT_EQ(corrupt.kind(), codecs::io::IoKind::InvalidData);
    // The way back restores the codec's kind and text, not just the general InvalidData.
    auto back = codecs::Error::carried_by(corrupt);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->kind(), codecs::Error::Kind::Corrupt);
    EXPECT_EQ(back->text(), "bad block");
    // A plain out-of-memory error from the system reads back as the memory limit.
    EXPECT_EQ(codecs::Error::carried_by(codecs::io::IoError(codecs::io::IoKind::OutOfMemory, "ENOMEM"))->kind(),
              codecs::Error::Kind::LimitExceeded);
    const codecs::io::IoError plain(codecs::io::IoKind::NotFound, "gone");
    // A system error with no codec error inside gives nothing back; wrapping it and turning it
    // into an I/O error again must keep its text.
    EXPECT_FALSE(codecs::Error::carried_by(plain).has_value());
    EXPECT_EQ(codecs::Error::from_io(plain).to_io().display(), "gone");
}

}  // namespace

// 7z's AES-256 coder: CBC encryption and decryption of a packed stream under a key derived from the password with
// SHA-256 iterated 2^cycles times over (salt, UTF-16LE password, 64-bit counter).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "codecs/encoder.hpp"
#include "codecs/error.hpp"
#include "codecs/io.hpp"
#include "codecs/secure.hpp"

namespace codecs::sevenz_aes {

// The most key-derivation rounds (as a power of two) we run; stronger settings would take hours.
inline constexpr uint32_t MAX_CYCLES_POWER = 24;
// This power means "no hashing": the key is the salt and the password, zero-padded to 32 bytes.
inline constexpr uint32_t RAW_KEY_CYCLES = 63;

struct Parameters {
    uint32_t cycles_power = 0;
    std::vector<uint8_t> salt;   // at most 16 bytes
    std::array<uint8_t, 16> iv{};  // zero-padded
};

// The coder's properties: a byte with the cycles power (bits 0-5) and the salt and IV presence bits
// (7 and 6), a byte with the extra salt and IV lengths, then the salt and the IV.
Result<Parameters> parse_properties(std::span<const uint8_t> properties);

// The 32-byte key for a password already in UTF-16LE.
SecureBytes derive_key(std::span<const uint8_t> password_utf16le, const Parameters& params);

// Decrypts input (a whole number of 16-byte blocks) and gives at most unpacked_size bytes when set.
Result<std::unique_ptr<io::Reader>> make_decoder(std::unique_ptr<io::Reader> input, std::span<const uint8_t> properties,
                                                 std::span<const uint8_t> password_utf16le,
                                                 std::optional<uint64_t> unpacked_size);

// The cycles power 7z writers use: 2^19 key-derivation rounds.
inline constexpr uint32_t WRITE_CYCLES = 19;

// Fresh parameters for one coder: 16 random bytes of salt and 16 of IV from the system's entropy
// source ("Can't generate salt" / "Can't generate IV" when it fails).
Result<Parameters> fresh_parameters(uint32_t cycles_power = WRITE_CYCLES);

// The properties that parse_properties reads back as `params`.
std::vector<uint8_t> encode_properties(const Parameters& params);

// Encrypts everything written to it into out; finish() pads the last block with zeros (the coder's
// unpacked size tells a reader where the real bytes end).
Result<std::unique_ptr<Encoder>> make_encoder(io::Writer& out, std::span<const uint8_t> password_utf16le,
                                              const Parameters& params);

}  // namespace codecs::sevenz_aes

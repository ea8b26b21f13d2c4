// RAR 5 encryption: AES-256-CBC with keys from PBKDF2-HMAC-SHA256. One derivation gives three
// values: the data key after 2^n rounds, the checksum key after 16 more, the password check after 16
// more again (folded to 8 bytes).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codecs/crypto.hpp"
#include "codecs/secure.hpp"
#include "containers/rar/error.hpp"

namespace containers::rar {

// The parameters an encryption record (file or archive-wide) carries.
struct CryptParams {
    std::array<uint8_t, 16> salt{};
    std::array<uint8_t, 16> iv{};  // file records only
    uint8_t log2_rounds = 0;
    std::optional<std::array<uint8_t, 8>> check;  // password check value, when stored and sound
    bool mac_checksums = false;                   // file checksums are HMAC'd with the checksum key
};

struct DerivedKeys {
    codecs::SecureBytes key;       // 32 bytes
    codecs::SecureBytes hash_key;  // 32 bytes
    std::array<uint8_t, 8> check{};
};

// The largest round exponent accepted; more would be a denial of service, not an archive.
inline constexpr uint8_t MAX_LOG2_ROUNDS = 24;


// Keeps derived keys by salt and rounds, as archives usually share one salt across all records.
class KeyCache {
public:
    // PasswordRequired without a password; WrongPassword when the check value disagrees.
    Result<std::shared_ptr<const DerivedKeys>> keys(const std::optional<codecs::SecureBytes>& password,
                                                    const CryptParams& params);

private:
    struct Slot {
        std::array<uint8_t, 16> salt;
        uint8_t rounds;
        codecs::SecureBytes password;
        std::shared_ptr<const DerivedKeys> keys;
    };
    std::vector<Slot> slots_;
};

// A stored CRC-32 or BLAKE2sp value as an encrypted record with MAC checksums keeps it.
uint32_t mac_crc32(const DerivedKeys& keys, uint32_t crc);
std::array<uint8_t, 32> mac_blake2(const DerivedKeys& keys, std::span<const uint8_t, 32> digest);

}  // namespace containers::rar

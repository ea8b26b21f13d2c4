// Decoded data set aside while an update rewrites an archive: appended to an unnamed file in the
// archive's folder (never the system's shared temporary folder) and read back later, slice by
// slice, as the data is compressed again. Data from an encrypted archive is kept encrypted there
// with AES-256 in counter mode under a random key that lives only in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "codecs/io.hpp"
#include "codecs/secure.hpp"

namespace arkiv::update {

class Spool {
public:
    static codecs::io::IoResult<std::shared_ptr<Spool>> create(const std::filesystem::path& folder, bool encrypted);

    codecs::io::IoResult<void> append(std::span<const uint8_t> data);
    uint64_t size() const { return size_; }
    // A reader of [offset, offset + length); several may read at once, on any threads.
    std::unique_ptr<codecs::io::Reader> slice(uint64_t offset, uint64_t length) const;

    // Applies the key stream for the bytes at offset (encryption and decryption alike); nothing
    // without a key.
    void apply_key(std::span<uint8_t> data, uint64_t offset) const;

private:
    Spool(codecs::io::File file, codecs::SecureBytes key) : file_(std::move(file)), key_(std::move(key)) {}
    codecs::io::File file_;
    codecs::SecureBytes key_;  // empty: stored as it is; else 32 bytes of key then 8 of nonce
    uint64_t size_ = 0;
    std::vector<uint8_t> scratch_;
};

}  // namespace arkiv::update

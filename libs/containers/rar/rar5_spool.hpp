// Where packed data waits until its header is written: memory up to a limit, then an unnamed file
// in the spool folder. And the AES-256-CBC writer that encrypts data on its way there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs/crypto.hpp"
#include "codecs/io.hpp"

namespace containers::rar {

class Spool final : public codecs::io::Writer {
public:
    Spool(std::string folder, size_t memory_limit) : folder_(std::move(folder)), memory_limit_(memory_limit) {}
    ~Spool() override;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override;
    uint64_t size() const { return size_; }
    // Fills out from offset; fails past the end.
    codecs::io::IoResult<void> read_at(uint64_t offset, std::span<uint8_t> out) const;
    // Memory held (for the writer's budget).
    size_t memory() const { return memory_.capacity(); }

private:
    codecs::io::IoResult<void> spill();
    std::string folder_;
    size_t memory_limit_;
    std::vector<uint8_t> memory_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Encrypts what passes through in whole blocks; finish() pads the last block with zeros.
class CbcWriter final : public codecs::io::Writer {
public:
    CbcWriter(codecs::io::Writer& inner, std::span<const uint8_t> key, std::array<uint8_t, 16> iv);
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override;
    codecs::io::IoResult<void> finish();

private:
    codecs::io::Writer& inner_;
    std::unique_ptr<codecs::Aes> aes_;
    std::array<uint8_t, 16> iv_;
    std::vector<uint8_t> pending_;
};

}  // namespace containers::rar

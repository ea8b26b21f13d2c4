// The ARJ archive reader (plain or self-extracting): finds the main header, walks the file headers
// and extracts stored, Huffman-coded (methods 1-3) and method-4 members, undoing password garbling.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/secure.hpp"
#include "relic/archive.hpp"
#include "relic/listing.hpp"
#include "relic/source.hpp"

namespace relic::arj {

struct Locator {
    bool has_data = false;
    uint64_t data_offset = 0;
    uint64_t packed_size = 0;
    uint32_t crc32 = 0;
    uint8_t method = 0;
    uint8_t flags = 0;
    uint8_t password_modifier = 0;
};

class ArjArchive final : public Archive {
public:
    ArjArchive(SharedSource source, EntryTable<Locator> table, ArchiveInfo info, uint8_t encryption_version)
        : source_(std::move(source)), table_(std::move(table)), info_(std::move(info)),
          encryption_version_(encryption_version) {}
    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }
    Result<uint64_t> extract(size_t index, PasswordBytes password, codecs::io::Writer& sink,
                             Progress& progress) override;

private:
    SharedSource source_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
    uint8_t encryption_version_;
};

// Undoes the classic garbling: byte n of the member is XORed with (password[n mod len] + modifier).
class GarbleReader final : public codecs::io::Reader {
public:
    GarbleReader(codecs::io::Reader& inner, std::span<const uint8_t> password, uint8_t modifier);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    codecs::io::Reader& inner_;
    codecs::SecureBytes key_;  // derived from the password
    size_t next_ = 0;
};

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::arj

// The LZH (LHA) archive reader: finds the first header, lists every header and extracts members
// through the method decoders, checking each member's CRC-16.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "relic/archive.hpp"
#include "relic/listing.hpp"
#include "relic/source.hpp"

namespace relic::lzh {

struct Locator {
    bool has_data = false;
    uint64_t header_offset = 0;
};

class LzhArchive final : public Archive {
public:
    LzhArchive(SharedSource source, EntryTable<Locator> table, ArchiveInfo info)
        : source_(std::move(source)), table_(std::move(table)), info_(std::move(info)) {}
    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }
    Result<uint64_t> extract(size_t index, PasswordBytes password, codecs::io::Writer& sink,
                             Progress& progress) override;

private:
    SharedSource source_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
};

Result<std::unique_ptr<Archive>> open(SharedSource source);

}  // namespace relic::lzh

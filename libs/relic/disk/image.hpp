// A whole disk as an archive: "disk.img" for the disk, then one folder per partition holding its
// file system, or a raw image entry for a partition whose file system is unknown or does not open.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "relic/archive.hpp"
#include "relic/disk/partitions.hpp"
#include "relic/source.hpp"
#include "relic/util/nested.hpp"

namespace relic::disk {

// One entry, a file over the whole window; with a failure (the file system found in it does not
// open, the map gives it bytes past the end of the disk) the entry fails with it.
class RawImageArchive final : public Archive {
public:
    RawImageArchive(ArchiveInfo info, std::string name, SharedSource window,
                    std::optional<Error> failure = std::nullopt);
    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return {&entry_, 1}; }
    Result<uint64_t> extract(size_t index, PasswordBytes password, codecs::io::Writer& sink,
                             Progress& progress) override;

private:
    ArchiveInfo info_;
    Entry entry_;
    SharedSource window_;
    std::optional<Error> failure_;
};

// Never fails: a map that cannot be read falls back to sniffing the whole disk; a file system that
// does not open, or a damaged map over a disk without one, gives a raw entry that fails with that
// error.
std::unique_ptr<Archive> open_image(const char* label, SharedSource source, uint64_t physical_size);

// A raw disk file opened as an MBR or a GPT disk: its partitions, no "disk.img".
Result<std::unique_ptr<Archive>> open_partitioned(std::unique_ptr<ReadSeek> reader, bool is_gpt);

// One part per partition, named "{i}.{kind}".
void open_partitions(util::NestedArchive& disk, const SharedSource& source, const PartitionList& partitions);

}  // namespace relic::disk

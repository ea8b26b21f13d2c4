// The ACE archive reader (plain or self-extracting): finds the main header, walks the header
// blocks and extracts stored, LZ77 and blocked members, solid archives included, through one
// window per run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::ace {

struct FileHeader {
    std::string name;
    uint64_t unpacked_size = 0;
    uint64_t packed_size = 0;
    uint32_t dos_time = 0;
    uint32_t attributes = 0;
    uint32_t stored_crc = 0;  // the CRC register without its final complement
    uint32_t dictionary_size = 0;
    bool encrypted = false;
    bool directory = false;
};

struct DataLocation {
    uint64_t data_offset = 0;
    uint8_t technique = 0;
    bool solid = false;
};

struct HeaderBlock {
    std::vector<uint8_t> data;
    uint64_t end = 0;  // the position after the block
    uint16_t flags = 0;
    uint8_t type = 0;
};

// One header block at pos: nothing at a clean end of input.
Result<std::optional<HeaderBlock>> read_header(ReadSeek& input, uint64_t pos);

// The window and counters one extraction run shares across its entries.
struct RunState;

class AceArchive final : public Archive {
public:
    AceArchive(std::unique_ptr<ReadSeek> input, std::vector<FileHeader> headers, std::vector<DataLocation> locations,
               std::vector<Entry> entries, ArchiveInfo info)
        : input_(std::move(input)), headers_(std::move(headers)), locations_(std::move(locations)),
          entries_(std::move(entries)), info_(std::move(info)) {}
    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }
    Result<uint64_t> extract(size_t index, PasswordBytes password, codecs::io::Writer& sink,
                             Progress& progress) override;
    Result<void> extract_batch(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) override;

private:
    // Walks the entries up to the last wanted one in archive order, decoding what is wanted and,
    // in a solid archive, every earlier member the wanted ones depend on.
    Result<void> extract_entries(std::span<const size_t> indices, BatchSink& target);
    Result<void> decode_entry(size_t index, RunState& run, codecs::io::Writer* writer, BatchSink& target);

    std::unique_ptr<ReadSeek> input_;
    std::vector<FileHeader> headers_;
    std::vector<DataLocation> locations_;
    std::vector<Entry> entries_;
    ArchiveInfo info_;
};

Result<std::unique_ptr<Archive>> open(std::unique_ptr<ReadSeek> input, uint64_t length);

}  // namespace relic::ace

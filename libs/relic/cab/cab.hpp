// Cabinet archives: a header, a folder table (each folder one compressed stream cut into data
// blocks) and a file table that places every file at an offset of its folder's decoded stream.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "codecs/io.hpp"
#include "relic/archive.hpp"
#include "relic/codec/lzx.hpp"
#include "relic/codec/quantum.hpp"
#include "relic/source.hpp"

namespace relic::cab {

struct Folder {
    uint64_t first_block = 0;
    uint16_t block_count = 0;
    uint16_t compression = 0;
};

enum class FileState : uint8_t { Normal = 0, Continued = 1, NoData = 2 };

struct FileLocator {
    uint64_t folder = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    FileState state = FileState::Normal;
};

class CabArchive final : public Archive {
public:
    CabArchive(ArchiveInfo info, std::vector<Entry> entries, std::vector<FileLocator> locators,
               std::vector<Folder> folders, SharedSource source, uint8_t block_reserve)
        : info_(std::move(info)), entries_(std::move(entries)), locators_(std::move(locators)),
          folders_(std::move(folders)), source_(std::move(source)), block_reserve_(block_reserve) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }
    Result<uint64_t> extract(size_t index, PasswordBytes password, codecs::io::Writer& sink,
                             Progress& progress) override;
    Result<void> extract_batch(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) override;

    std::span<const FileLocator> locators() const { return locators_; }
    std::span<const Folder> folders() const { return folders_; }
    const SharedSource& source() const { return source_; }
    uint8_t block_reserve() const { return block_reserve_; }

private:
    ArchiveInfo info_;
    std::vector<Entry> entries_;
    std::vector<FileLocator> locators_;
    std::vector<Folder> folders_;
    SharedSource source_;  // starts at the cabinet header: every offset of the cabinet counts from there
    uint8_t block_reserve_;
};

Result<std::unique_ptr<Archive>> open(SharedSource source);

// The NUL-ended string at pos; pos moves past the NUL.
Result<std::string> read_string(const SharedSource& source, uint64_t& pos);

Result<FileLocator> locate(const CabArchive& archive, size_t index);

struct MszipState {
    std::vector<uint8_t> history;  // the last (at most 32 KiB) decoded bytes of the folder
    std::vector<uint8_t> output;
};

struct Stored {};
using BlockDecoder = std::variant<Stored, MszipState, codec::quantum::Decoder, codec::lzx::Decoder>;

// The decoded stream of one folder, one data block in memory at a time.
class FolderReader final : public codecs::io::Reader {
public:
    static Result<std::unique_ptr<FolderReader>> open(const CabArchive& archive, size_t folder);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    FolderReader(BlockDecoder decoder, SharedSource source, uint8_t reserve, const Folder& folder)
        : decoder_(std::move(decoder)), source_(std::move(source)), reserve_(reserve), next_block_(folder.first_block),
          blocks_left_(folder.block_count) {}
    Result<void> next_block();

    BlockDecoder decoder_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> stored_output_;
    std::span<const uint8_t> output_;  // the current block's decoded bytes, into the decoder or stored_output_
    size_t output_pos_ = 0;
    SharedSource source_;
    uint8_t reserve_;
    uint64_t next_block_;
    uint16_t blocks_left_;
    bool first_block_ = true;
};

Result<std::unique_ptr<codecs::io::Reader>> open_folder_stream(const CabArchive& archive, size_t folder);

}  // namespace relic::cab

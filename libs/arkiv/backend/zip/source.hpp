// Where the ZIP reader's bytes come from: a plain source (one file, a numbered set, shrink-extract
// storage) or a spanned set (name.z01 ... name.zip) rebuilt into one stream with a new directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "arkiv/error.hpp"
#include "arkiv/source.hpp"
#include "arkiv/volume.hpp"
#include "containers/zip/archive.hpp"

namespace arkiv::backend::zip {

struct SpannedInput {
    std::vector<std::filesystem::path> members;            // first part first, the .zip last
    std::shared_ptr<const std::vector<uint8_t>> directory;  // rebuilt directory and end records
    uint64_t tail_offset = 0;                               // the members' joined length
};

struct ZipInput {
    std::variant<ArchiveSource, SpannedInput> value;

    bool spanned() const { return std::holds_alternative<SpannedInput>(value); }
    // The member count of a spanned or numbered set; 1 otherwise.
    uint32_t volume_count() const;
    // The bytes the archive occupies on disk.
    uint64_t packed_size() const;
};

// Without a set, or with one that is not a .z01 series: the plain source for the path and the set.
// A .z01 series is rebuilt into one seekable stream.
Result<ZipInput> open_disks(const std::filesystem::path& path, const std::optional<volume::VolumeSet>& set);

// The members of a spanned set followed by the rebuilt directory.
class SpannedReader final : public codecs::io::SeekReader {
public:
    static codecs::io::IoResult<std::unique_ptr<SpannedReader>> open(const SpannedInput& input);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override;
    codecs::io::IoResult<uint64_t> size() override;

private:
    std::unique_ptr<volume::VolumeReader> volumes_;
    std::shared_ptr<const std::vector<uint8_t>> directory_;
    uint64_t tail_offset_ = 0;
    uint64_t pos_ = 0;
};

// The seekable source the facility reads: the input's reader, opened on first use behind a 64 KiB
// buffer. A copy keeps the input and the position and opens its own descriptors.
class ZipSource final : public containers::zip::Source {
public:
    explicit ZipSource(ZipInput input) : input_(std::move(input)) {}
    ZipSource(const ZipSource& other) : input_(other.input_), position_(other.position_) {}
    ZipSource& operator=(const ZipSource&) = delete;

    // Opens the reader when it is not open yet (at the saved position) and gives this source.
    codecs::io::IoResult<codecs::io::SeekReader*> open();

    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override;
    codecs::io::IoResult<uint64_t> size() override;
    std::unique_ptr<containers::zip::Source> clone() const override { return std::make_unique<ZipSource>(*this); }

private:
    static constexpr size_t BUFFER = 64 * 1024;
    ZipInput input_;
    std::unique_ptr<codecs::io::SeekReader> reader_;
    std::vector<uint8_t> buffer_;
    size_t buffer_pos_ = 0, buffer_len_ = 0;
    uint64_t position_ = 0;  // logical, what the caller sees
    bool reader_at_position_ = false;  // the reader stands at position_ + the buffered bytes
};

}  // namespace arkiv::backend::zip

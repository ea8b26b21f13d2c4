// Compiled HTML help (CHM) and Help 2 (.hxs) files: a header, a directory of named items in
// listing chunks, section 0 holding items as they are and further sections holding LZX data cut
// into 32 KiB frames, with a reset table giving where each frame's compressed bytes start.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/io.hpp"
#include "relic/archive.hpp"
#include "relic/codec/lzx.hpp"
#include "relic/source.hpp"

namespace relic::chm {

inline constexpr uint64_t FRAME = 32768;

struct DirEntry {
    std::string name;
    uint64_t section = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct Section {
    // Each frame's offset in the compressed data; shared by the sections a name list repeats.
    std::shared_ptr<const std::vector<uint64_t>> reset_table = std::make_shared<const std::vector<uint64_t>>();
    std::string method;
    uint64_t data_offset = 0;  // relative to the content offset
    uint64_t data_length = 0;
    uint64_t uncompressed_length = 0;
    uint32_t reset_interval = 1;  // in frames
    uint32_t window_bits = 0;
    bool usable = true;
};

class ChmArchive final : public Archive {
public:
    ChmArchive(std::vector<Section> sections, std::vector<Entry> entries, std::vector<std::optional<DirEntry>> locators,
               ArchiveInfo info, SharedSource source, uint64_t content_offset)
        : sections_(std::move(sections)), entries_(std::move(entries)), locators_(std::move(locators)),
          info_(std::move(info)), source_(std::move(source)), content_offset_(content_offset) {}
    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }
    Result<uint64_t> extract(size_t index, PasswordBytes password, codecs::io::Writer& sink,
                             Progress& progress) override;
    Result<void> extract_batch(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) override;

    std::span<const Section> sections() const { return sections_; }
    std::span<const std::optional<DirEntry>> locators() const { return locators_; }
    const SharedSource& source() const { return source_; }
    uint64_t content_offset() const { return content_offset_; }

private:
    std::vector<Section> sections_;
    std::vector<Entry> entries_;
    std::vector<std::optional<DirEntry>> locators_;  // none for folders
    ArchiveInfo info_;
    SharedSource source_;
    uint64_t content_offset_;
};

Result<std::unique_ptr<Archive>> open(SharedSource source, bool help2);

// Appends the entries of every whole chunk with the given signature in area.
Result<void> read_listing_chunks(std::span<const uint8_t> area, uint64_t chunk_size, const char* signature,
                                 size_t header_size, std::vector<DirEntry>& out);
// A big-endian base-128 number of at most 9 bytes.
Result<uint64_t> read_number(codecs::ByteCursor& cursor);
std::string format_guid(std::span<const uint8_t, 16> bytes);

struct Located {
    DirEntry item;
    const Section* section;
};
// Nothing for a folder.
Result<std::optional<Located>> locate(const ChmArchive& archive, size_t index);

// The decoded bytes of a compressed section from start (a multiple of the reset interval's span).
class SectionReader final : public codecs::io::Reader {
public:
    static Result<std::unique_ptr<SectionReader>> open(const SharedSource& source, uint64_t content_offset,
                                                       const Section& section, uint64_t start);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;

private:
    SectionReader(SharedSource source, const Section& section, codec::lzx::Decoder decoder, uint64_t data_pos,
                  uint64_t frame)
        : source_(std::move(source)), section_(section), decoder_(std::move(decoder)), data_pos_(data_pos),
          frame_(frame) {}
    Result<void> next_frame();
    // Frame k's decoded bytes; full_last decodes a last frame as a whole 32 KiB.
    Result<std::span<const uint8_t>> decode_frame(uint64_t frame, bool full_last);

    SharedSource source_;
    const Section& section_;
    codec::lzx::Decoder decoder_;
    uint64_t data_pos_;  // absolute position of the compressed data
    uint64_t frame_;
    std::vector<uint8_t> input_;
    std::span<const uint8_t> output_;
    size_t output_pos_ = 0;
    bool exact_last_ = false;
};

// The largest multiple of the section's reset span not above offset.
uint64_t restart_point(const Section& section, uint64_t offset);

}  // namespace relic::chm

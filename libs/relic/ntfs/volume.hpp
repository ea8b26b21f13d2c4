// Our NTFS reader: the boot sector, the master file table and its file records (update sequence
// fixups applied), attributes and attribute lists, data runs, attribute values read along their
// runs, and the upcase table names are compared through. Every failure is a relic error: the
// source's own (through relic::Error::from_io) or Unsupported "NTFS: ..." for a damaged volume.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs/io.hpp"
#include "relic/error.hpp"
#include "relic/source.hpp"

namespace relic::ntfs {

// Unsupported "NTFS: {what}": how the reader reports a volume it cannot read.
Error volume_error(const std::string& what);
// The same as the failure of any Result.
inline std::unexpected<Error> fail(const std::string& what) { return std::unexpected(volume_error(what)); }

// The record number in a file reference, whose top 16 bits are the record's sequence number.
inline constexpr uint64_t RECORD_NUMBER_MASK = 0x0000FFFFFFFFFFFFull;

// Positional reads of the volume through 64 KiB buffers of its own, so that the many small reads of
// records and index blocks do not each take the shared source's lock and a system call. Two
// buffers, the one used longest ago refilled: an extraction goes back and forth between the file
// records and the index blocks or the files' data, which would otherwise evict each other at every
// file. A file's data is read once, in order, so it goes around the buffers (read_direct): through
// them a small file cost a 64 KiB read and copy for its few kilobytes, since the small files' data
// lie apart.
class BufferedVolume {
public:
    static constexpr size_t BUFFER_BYTES = 65536;
    static constexpr size_t BUFFERS = 2;
    explicit BufferedVolume(SharedSource source) : source_(std::move(source)) {}

    // Exactly out.size() bytes at pos; Corrupt "unexpected end of data" where the volume ends first.
    Result<void> read_exact(uint64_t pos, std::span<uint8_t> out);
    // As read_exact, straight from the source into out, past its cache too.
    Result<void> read_direct(uint64_t pos, std::span<uint8_t> out);
    const SharedSource& source() const { return source_; }

private:
    struct Buffer {
        std::vector<uint8_t> bytes;
        uint64_t at = 0;
        uint64_t used = 0;  // the read count when it last served a read
    };
    SharedSource source_;
    Buffer buffers_[BUFFERS];
    uint64_t reads_ = 0;
};

namespace attr {
inline constexpr uint32_t ATTRIBUTE_LIST = 0x20;
inline constexpr uint32_t FILE_NAME = 0x30;
inline constexpr uint32_t VOLUME_NAME = 0x60;
inline constexpr uint32_t DATA = 0x80;
inline constexpr uint32_t INDEX_ROOT = 0x90;
inline constexpr uint32_t INDEX_ALLOCATION = 0xA0;
inline constexpr uint32_t END = 0xFFFFFFFF;

inline constexpr uint16_t COMPRESSED = 0x0001;
inline constexpr uint16_t ENCRYPTED = 0x4000;
}  // namespace attr

// Clusters vcn .. vcn + clusters - 1 of a value; lcn is meaningless for a sparse run.
struct Run {
    uint64_t vcn = 0;
    uint64_t lcn = 0;
    uint64_t clusters = 0;
    bool sparse = false;
};

// One attribute of a file, its value's runs gathered over every extent the attribute list names.
struct Attribute {
    uint32_t type = 0;
    std::u16string name;
    uint16_t flags = 0;
    bool resident = true;
    std::vector<uint8_t> value;  // resident only
    uint64_t data_size = 0;
    uint64_t initialized_size = 0;
    uint8_t compression_unit = 0;  // log2 of the clusters per compression unit
    std::vector<Run> runs;
    uint32_t extents = 1;  // attribute headers the runs came from
};

struct FileRecord {
    uint64_t number = 0;
    uint16_t flags = 0;
    std::vector<uint8_t> bytes;  // fixups applied
};

class Volume {
public:
    // Checks the boot sector and maps the master file table.
    static Result<std::unique_ptr<Volume>> open(SharedSource source);

    uint32_t cluster_size() const { return cluster_size_; }
    const SharedSource& source() const { return io_.source(); }

    // Reads $UpCase (record 10); names compare through it afterwards.
    Result<void> read_upcase();

    // A record in use, fixups applied.
    Result<FileRecord> read_record(uint64_t number);

    // Appends the record's attributes of the type (all types for 0), in record order or, for a
    // record with an attribute list, in that list's order. What was found before a failure stays
    // in out.
    Result<void> attributes(const FileRecord& record, uint32_t type, std::vector<Attribute>& out);

    // A reader of the attribute's value: resident bytes, or its runs with sparse runs and bytes past
    // the initialized size reading as zeros. It borrows the attribute and this volume. Its reads of
    // the runs go straight to the source (BufferedVolume::read_direct): it is meant for file data.
    std::unique_ptr<codecs::io::Reader> value_reader(const Attribute& attribute);
    // n bytes of the value from offset, for metadata; the range must lie inside the value.
    Result<std::vector<uint8_t>> read_value(const Attribute& attribute, uint64_t offset, uint64_t n);

    // Both names equal once each unit went through the upcase table.
    bool names_equal(std::u16string_view a, std::u16string_view b) const;

    // Applies the update sequence fixups of a multi-sector record ("FILE", "INDX") in place.
    Result<void> apply_fixups(std::span<uint8_t> record, const char* what) const;

private:
    struct ValueView;
    class ValueReader;
    explicit Volume(SharedSource source) : io_(std::move(source)) {}
    Result<void> read_boot_sector();
    Result<void> map_mft();
    // The attribute headers of one record, each parsed on its own (runs of that extent only).
    Result<void> record_attributes(const FileRecord& record, uint32_t type, std::vector<Attribute>& out) const;
    Result<void> list_attributes(const FileRecord& base, const Attribute& list, uint32_t type,
                                 std::vector<Attribute>& out);
    Result<Attribute> parse_attribute(std::span<const uint8_t> header) const;
    Result<void> decode_runs(std::span<const uint8_t> pairs, uint64_t first_vcn, std::vector<Run>& out) const;
    Result<void> read_clusters(std::span<const Run> runs, uint64_t offset, std::span<uint8_t> out);
    Result<void> read_view(ValueView value, uint64_t offset, std::span<uint8_t> out);
    Result<FileRecord> read_record_unchecked(uint64_t number);

    BufferedVolume io_;
    uint32_t cluster_size_ = 0;
    uint32_t record_size_ = 0;
    uint64_t total_clusters_ = 0;
    uint64_t mft_lcn_ = 0;
    std::vector<Run> mft_runs_;
    uint64_t mft_records_ = 0;
    std::vector<char16_t> upcase_;
};

}  // namespace relic::ntfs

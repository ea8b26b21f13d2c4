/*
 * Lists and extracts InstallShield 3 archives. open checks the header, loads the table of contents
 * and reads it with one cursor: first the directory entries, then the file entries, grouped in the
 * same directory order. The table gives no data offsets that are used here; each one is the
 * running sum of the packed sizes before it. Is3Archive keeps entries and locators in step by
 * index, and extract uses the locator to copy a stored file or hand the data to decode_dcl.
 */
#include "relic/is3/is3.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/utf8.hpp"
#include "relic/is3/dcl.hpp"
#include "relic/listing.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::is3 {

namespace {

// Compared after a little-endian read, so the file begins with the bytes 13 5D 65 8C.
constexpr uint32_t SIGNATURE = 0x8C655D13;
// The header area; the first file's data follows it.
constexpr uint64_t HEADER_AREA = 255;
// Reaches just past the last field used, the 16-bit directory count at offset 49.
constexpr uint64_t HEADER_READ = 52;
constexpr size_t DIR_ENTRY_FIXED = 6;
constexpr size_t FILE_ENTRY_FIXED = 30;
constexpr uint8_t ATTR_STORED = 0x08;
// Room reserved up front; a larger count still works, it only grows the vector as it goes.
constexpr size_t DIR_RESERVE = 4096;

struct Directory {
    std::string name;
    uint16_t file_count = 0;
};

std::string clean_name(std::span<const uint8_t> bytes) { return normalize_path(codecs::utf8_lossy(bytes)); }

class Is3Archive final : public Archive {
public:
    Is3Archive(SharedSource source, EntryTable<Locator> table, ArchiveInfo info)
        : source_(std::move(source)), table_(std::move(table)), info_(std::move(info)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }
    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override;

private:
    SharedSource source_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
};

// Folders and files of declared size 0 succeed without touching their data. For the rest, the
// window ends at the packed size, so the decoder meets the end of input there instead of running
// into the next file's bytes.
Result<uint64_t> Is3Archive::extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) {
    if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
    const Locator& loc = table_.locators[index];
    if (loc.kind == DataKind::Folder || loc.size == 0) return uint64_t(0);
    SharedSource data = source_.window(loc.offset, loc.packed_size);
    if (loc.kind == DataKind::Stored) {
        // A stored file is its data area as it is; the declared size plays no part.
        util::ProgressWriter out(sink, progress);
        return util::copy_exact(data, loc.packed_size, out, progress);
    }
    return decode_dcl(data, loc.size, sink, progress);
}

// Leaves the cursor on the first file entry, where open carries on. Each step goes by the entry's
// declared size, not by its name length, so extra bytes after the name are passed over: a 4-byte
// name needs at least 10 bytes, and an entry of 12 skips two more. The lower bound also makes sure
// the cursor moves forward.
Result<std::vector<Directory>> read_directories(codecs::ByteCursor& toc, uint16_t count) {
    std::vector<Directory> dirs;
    dirs.reserve(std::min<size_t>(count, DIR_RESERVE));
    for (uint16_t i = 0; i < count; ++i) {
        const auto rest = toc.rest();
        if (rest.size() < DIR_ENTRY_FIXED) return std::unexpected(Error::corrupt("truncated IS3 directory entry"));
        const uint16_t files = codecs::le16(rest.data());
        const uint16_t entry_size = codecs::le16(rest.data() + 2);
        const uint16_t name_len = codecs::le16(rest.data() + 4);
        if (entry_size < DIR_ENTRY_FIXED + name_len || entry_size > rest.size())
            return std::unexpected(Error::corrupt("bad IS3 directory entry"));
        dirs.push_back({clean_name(rest.subspan(DIR_ENTRY_FIXED, name_len)), files});
        (void)toc.skip(entry_size);
    }
    return dirs;
}

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    const uint64_t input_len = source.len();
    if (input_len < HEADER_AREA) return std::unexpected(Error::corrupt("file too small for InstallShield 3"));
    auto header = source.read_exact_vec(0, HEADER_READ);
    if (!header) return std::unexpected(header.error());
    const uint8_t* h = header->data();
    if (codecs::le32(h) != SIGNATURE) return std::unexpected(Error::corrupt("not an InstallShield 3 archive"));
    const uint16_t header_files = codecs::le16(h + 12);
    const uint64_t toc_end = std::min<uint64_t>(input_len, codecs::le32(h + 18));
    const uint64_t toc_offset = codecs::le32(h + 41);
    const uint16_t dir_count = codecs::le16(h + 49);
    // The upper bound keeps toc_end - toc_offset from wrapping; equality gives an empty table,
    // which is valid when no directories are declared.
    if (toc_offset < HEADER_AREA || toc_offset > toc_end)
        return std::unexpected(Error::corrupt("bad InstallShield 3 TOC offset"));
    auto toc_bytes = source.read_exact_vec(toc_offset, toc_end - toc_offset);
    if (!toc_bytes) return std::unexpected(toc_bytes.error());
    codecs::ByteCursor toc(*toc_bytes);

    auto dirs = read_directories(toc, dir_count);
    if (!dirs) return std::unexpected(dirs.error());

    EntryTable<Locator> table;
    uint64_t data_offset = HEADER_AREA;
    bool any_file = false;
    // Files lie back to back from offset 255: packed sizes of 100 and 50 give offsets 255 and 355,
    // with the second ending at 405. Changing the order of this walk would shift the offsets.
    for (const auto& dir : *dirs) {
        for (uint16_t i = 0; i < dir.file_count; ++i) {
            any_file = true;
            const auto rest = toc.rest();
            if (rest.size() < FILE_ENTRY_FIXED) return std::unexpected(Error::corrupt("truncated IS3 file entry"));
            const uint8_t* f = rest.data();
            const uint32_t size = codecs::le32(f + 3);
            const uint32_t packed = codecs::le32(f + 7);
            const uint16_t dos_date = codecs::le16(f + 15);
            const uint16_t dos_time = codecs::le16(f + 17);
            const uint16_t entry_size = codecs::le16(f + 23);
            const uint8_t attributes = f[25];
            const uint8_t name_len = f[29];
            if (entry_size < FILE_ENTRY_FIXED + name_len || entry_size > rest.size())
                return std::unexpected(Error::corrupt("bad IS3 file entry"));
            std::string name = clean_name(rest.subspan(FILE_ENTRY_FIXED, name_len));
            (void)toc.skip(entry_size);
            // An empty file name is left empty, not joined, so that the test further down can
            // still recognise it.
            if (!dir.name.empty() && !name.empty()) name = join_path(dir.name, name);

            // Offsets stay far below any overflow: both terms are at most 2^32 per file and the end
            // is checked against the input at every step.
            const uint64_t end = data_offset + packed;
            if (end > input_len) return std::unexpected(Error::corrupt("IS3 file data outside archive"));
            const uint64_t offset = data_offset;
            data_offset = end;
            // Skipped only after data_offset has moved on, since the nameless file's data still
            // takes up room before the next file.
            if (name.empty()) continue;

            const bool stored = attributes & ATTR_STORED;
            Entry entry;
            entry.name = std::move(name);
            entry.size = size;
            entry.packed_size = packed;
            entry.method = stored ? "Store" : "PKDCL";
            entry.mtime = dos_time_to_unix(uint32_t(dos_date) << 16 | dos_time);
            table.push(std::move(entry), Locator{offset, packed, size, stored ? DataKind::Stored : DataKind::Dcl});
        }
    }
    // any_file also counts nameless files, so an archive holding only those passes and lists
    // nothing.
    if (header_files != 0 && !any_file) return std::unexpected(Error::corrupt("IS3 file count mismatch"));

    // The default Locator has kind Folder, so extracting an added folder gives zero bytes.
    util::add_implied_dirs(table, Locator{});
    ArchiveInfo info;
    info.format_name = "IS3";
    info.physical_size = input_len;
    return std::make_unique<Is3Archive>(std::move(source), std::move(table), std::move(info));
}

}  // namespace relic::is3

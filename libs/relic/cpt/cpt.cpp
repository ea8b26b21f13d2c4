/*
 * Lists a Compact Pro archive from its catalogue and extracts the data forks of its files. The
 * archive may lie bare in the file or inside a MacBinary wrapper; a window over it is found first,
 * and all later offsets count from that window's start. The catalogue is a flat run of records in
 * which folders state how many records follow inside them, so a stack of open folders rebuilds the
 * paths. What extraction needs is kept per entry in a CptItem, and a file is decoded once for its
 * CRC before a second decoding writes it out.
 */
#include "relic/cpt/cpt.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/try.hpp"
#include "relic/listing.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::cpt {

namespace {

constexpr uint64_t ARCHIVE_HEADER = 8;
constexpr uint64_t MACBINARY_HEADER = 128;
// The MacBinary header plus the 8 bytes of archive header behind it.
constexpr size_t MACBINARY_PROBE = 136;
// Bytes of a file record after its name; the last field is a 32-bit number at 41, ending at 45.
constexpr size_t FILE_RECORD = 45;
constexpr uint16_t FLAG_ENCRYPTED = 1, FLAG_RESOURCE_LZH = 2, FLAG_DATA_LZH = 4;
constexpr uint8_t KIND_FOLDER = 2;
// The catalogue's own fields cannot reach further: 65,535 records of a name of 127 bytes and a file
// record each, after the 7-byte head and a comment of 255 bytes.
constexpr uint64_t MAX_CATALOGUE = 7 + 255 + 65535ull * (1 + 127 + FILE_RECORD);

Error corrupt(const char* text) { return Error::corrupt(text); }

// The resource fork starts at fork_offset and the data fork follows it directly. The sizes are
// 32-bit in the catalogue but kept in 64 bits, so that adding them to offsets cannot wrap.
struct CptItem {
    uint64_t fork_offset = 0;
    uint64_t resource_packed = 0;
    uint64_t resource_unpacked = 0;
    uint64_t data_packed = 0;
    uint64_t data_unpacked = 0;
    uint32_t stored_crc = 0;
    bool resource_lzh = false;
    bool data_lzh = false;
    uint8_t kind = 0;  // bit 0: encrypted; KIND_FOLDER for folders
};

class CptArchive final : public Archive {
public:
    CptArchive(SharedSource window, EntryTable<CptItem> table, ArchiveInfo info)
        : window_(std::move(window)), table_(std::move(table)), info_(std::move(info)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }
    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override;

private:
    SharedSource window_;
    EntryTable<CptItem> table_;
    ArchiveInfo info_;
};

Result<uint64_t> CptArchive::extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) {
    if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
    const CptItem& item = table_.locators[index];
    if (item.kind == KIND_FOLDER) return 0;
    if (item.kind & 1) return std::unexpected(Error::unsupported("encrypted Compact Pro archive"));

    // First pass: both forks through the CRC only, so that nothing reaches the sink from a damaged
    // file; the second decodes the data fork again into the sink.
    uint32_t crc = 0;
    // One CRC runs over both forks, resource first and data second, so the two decodings below
    // must keep that order. Cancelling is checked here for each piece, since no progress writer
    // takes part in this pass.
    const ForkOutput into_crc = [&](std::span<const uint8_t> piece) -> Result<void> {
        if (!progress.keep_going()) return std::unexpected(Error::cancelled());
        crc = codecs::crc32_update(crc, piece);
        return {};
    };
    const uint64_t data_offset = item.fork_offset + item.resource_packed;
    // An empty resource fork is not decoded at all; the data fork is, even at size 0.
    if (item.resource_unpacked != 0)
        ZK_CHECK(decode_fork(window_, item.fork_offset, item.resource_packed, item.resource_unpacked, item.resource_lzh,
                             into_crc));
    ZK_CHECK(decode_fork(window_, data_offset, item.data_packed, item.data_unpacked, item.data_lzh, into_crc));
    // The catalogue holds the complement of the usual CRC-32: with no data crc stays 0 and the
    // stored value has to be 0xFFFFFFFF.
    if (item.stored_crc != ~crc) return std::unexpected(Error::crc());

    // Created only for the second pass, so the count returned covers the data fork alone.
    util::ProgressWriter out(sink, progress);
    ZK_CHECK(decode_fork(window_, data_offset, item.data_packed, item.data_unpacked, item.data_lzh,
                         [&](std::span<const uint8_t> piece) -> Result<void> {
                             if (auto w = out.write(piece); !w) return std::unexpected(Error::from_io(w.error()));
                             return {};
                         }));
    return out.written();
}

// The window holding the archive: the whole file, or the data fork of its MacBinary wrapper.
Result<SharedSource> archive_window(const SharedSource& file) {
    auto head = file.read_vec_up_to(0, MACBINARY_PROBE);
    if (!head) return std::unexpected(Error::from_io(head.error()));
    const auto& h = *head;
    // A bare archive starts with 1 and a MacBinary header with 0, so the first byte decides.
    if (!h.empty() && h[0] == 0x01) return file;
    // The header has no distinct magic, so several signs must agree: zeros at 0, 74 and 82, a name
    // length from 1 to 63, and the archive's own signature right behind the header.
    const bool macbinary = h.size() >= MACBINARY_PROBE && h[0] == 0 && h[1] >= 1 && h[1] <= 63 && h[74] == 0 &&
                           h[82] == 0 && h[128] == 0x01;
    const uint32_t fork_length = macbinary ? codecs::be32(h.data() + 83) : 0;
    // The sum is made in 64 bits, so a fork length near 4 GiB cannot wrap round and pass.
    if (!macbinary || fork_length == 0 || MACBINARY_HEADER + fork_length > file.len())
        return std::unexpected(corrupt("not a Compact Pro archive"));
    // Cut to the data fork, so whatever follows it in the wrapper stays out of reach of the
    // catalogue's offsets.
    return file.window(MACBINARY_HEADER, fork_length);
}

// An open folder. records_left counts the records still to come at every depth below it, not just
// its direct children.
struct Folder {
    std::string path;
    uint32_t records_left;
};

void pop_finished(std::vector<Folder>& stack) {
    while (!stack.empty() && stack.back().records_left == 0) stack.pop_back();
}

// r starts right after the name. The method describes the data fork only, as that is the fork
// extracted.
Entry file_entry(std::string path, std::span<const uint8_t> r, const CptItem& item, uint16_t flags) {
    Entry e;
    e.name = std::move(path);
    e.size = item.data_unpacked;
    e.packed_size = item.data_packed;
    e.method = (flags & FLAG_DATA_LZH) ? "LZH+RLE" : "RLE8182";
    e.crc32 = ~item.stored_crc;
    e.mtime = mac_time_to_unix(codecs::be32(r.data() + 17));
    e.encrypted = flags & FLAG_ENCRYPTED;
    return e;
}

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    if (source.len() <= 7) return std::unexpected(corrupt("file too small for Compact Pro"));
    ZK_TRY(window, archive_window(source));
    ZK_TRY(header, window.read_exact_vec(0, ARCHIVE_HEADER));
    if (header[0] != 0x01) return std::unexpected(corrupt("bad Compact Pro signature"));
    const uint64_t toc = codecs::be32(header.data() + 4);
    // Leaves room for the catalogue's 7-byte head, so the record count at 4 and the comment length
    // at 6 can be read without further checks.
    if (toc < ARCHIVE_HEADER || toc + 7 > window.len()) return std::unexpected(corrupt("bad Compact Pro TOC offset"));
    // The catalogue's true length is not known yet, so everything up to the window's end is taken,
    // bounded by the largest size its fields allow.
    ZK_TRY(catalogue, window.read_exact_vec(toc, std::min(window.len() - toc, MAX_CATALOGUE)));
    const size_t comment_length = catalogue[6];
    if (7 + comment_length > catalogue.size()) return std::unexpected(corrupt("truncated Compact Pro comment"));

    EntryTable<CptItem> table;
    std::vector<Folder> stack;
    const uint32_t records = codecs::be16(catalogue.data() + 4);
    size_t pos = 7 + comment_length;
    for (uint32_t r = 0; r < records; ++r) {
        if (pos >= catalogue.size()) return std::unexpected(corrupt("truncated Compact Pro catalog"));
        const uint8_t lead = catalogue[pos++];
        // The top bit marks a folder and the other seven give the name length: 0x85 is a folder
        // with a name of 5 bytes.
        const size_t name_length = lead & 0x7F;
        if (name_length > catalogue.size() - pos) return std::unexpected(corrupt("truncated Compact Pro entry name"));
        std::string name = normalize_path(decode_name_bytes(std::span(catalogue).subspan(pos, name_length)));
        pos += name_length;
        // Each record uses up one place in every open folder, not only the innermost. The test
        // keeps a count at 0 from wrapping when a subfolder claims more records than its parent
        // has left.
        for (auto& f : stack)
            if (f.records_left > 0) --f.records_left;
        // Built before pop_finished runs, because the last record of a folder has just brought its
        // count to 0 and still belongs inside. With a count of 2, the second file sees 0 left but
        // gets the folder's path.
        std::string path = !stack.empty() && !stack.back().path.empty() ? join_path(stack.back().path, name) : name;
        const auto rest = std::span<const uint8_t>(catalogue).subspan(pos);

        if (lead & 0x80) {
            if (rest.size() < 2) return std::unexpected(corrupt("truncated CPT directory entry"));
            const uint16_t count = codecs::be16(rest.data());
            pop_finished(stack);
            if (!path.empty()) {
                Entry e;
                e.name = path;
                e.is_dir = true;
                table.push(std::move(e), CptItem{.kind = KIND_FOLDER});
            }
            // An empty folder must not go on the stack, or the next record would take its path
            // before it is popped. A folder without a usable path gets no entry but is still
            // pushed, so its records are counted.
            if (count != 0) stack.push_back({std::move(path), count});
            pos += 2;
            continue;
        }
        if (rest.size() < FILE_RECORD) return std::unexpected(corrupt("truncated CPT file entry"));
        pop_finished(stack);
        const uint16_t flags = codecs::be16(rest.data() + 27);
        CptItem item;
        item.fork_offset = codecs::be32(rest.data() + 1);
        item.stored_crc = codecs::be32(rest.data() + 23);
        item.resource_unpacked = codecs::be32(rest.data() + 29);
        item.data_unpacked = codecs::be32(rest.data() + 33);
        item.resource_packed = codecs::be32(rest.data() + 37);
        item.data_packed = codecs::be32(rest.data() + 41);
        item.resource_lzh = flags & FLAG_RESOURCE_LZH;
        item.data_lzh = flags & FLAG_DATA_LZH;
        item.kind = (flags & FLAG_ENCRYPTED) ? 1 : 0;
        // Checks both packed forks at once, here at listing time, so one file pointing outside the
        // window fails the whole open.
        if (item.fork_offset + item.resource_packed + item.data_packed > window.len())
            return std::unexpected(corrupt("CPT fork outside archive"));
        // A file left without a path is not listed, but its record is still stepped over.
        if (!path.empty()) table.push(file_entry(std::move(path), rest, item, flags), item);
        pos += FILE_RECORD;
    }
    // The folder kind makes extract return 0 for these added entries too.
    util::add_implied_dirs(table, CptItem{.kind = KIND_FOLDER});

    ArchiveInfo info;
    if (comment_length != 0) info.comment = decode_comment(catalogue, comment_length);
    info.format_name = "CPT";
    // Measures the whole file, with any MacBinary wrapper, while the window may be smaller.
    info.physical_size = source.len();
    return std::make_unique<CptArchive>(std::move(window), std::move(table), std::move(info));
}

}  // namespace relic::cpt

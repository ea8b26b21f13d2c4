/*
 * Lists an Apple Archive in one pass over its decompressed records and later extracts members by
 * their position in that stream. open picks the wrapper from the first bytes, then for each record
 * reads the header, has parse_fields turn it into a Record and skips the blobs behind it. In a
 * plain archive stream positions equal file offsets, so extract copies straight from the source;
 * in a wrapped one it decompresses from the start and discards what lies before the member.
 * extract_batch avoids repeating that work by serving wrapped members from one ordered stream.
 */
#include "relic/aar/aar.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/listing.hpp"
#include "relic/payload/batch.hpp"
#include "relic/payload/payload.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/in_order.hpp"
#include "relic/util/writers.hpp"

namespace relic::aar {

namespace {

// Where an entry's data lies in the decompressed stream. has_data stays false for directories,
// which extract as 0 bytes; an empty file has it true with size 0.
struct Locator {
    bool has_data = false;
    uint64_t offset = 0;
    uint64_t size = 0;
};

std::optional<Compression> select(std::span<const uint8_t> h) {
    auto starts = [&](std::string_view sig) { return h.size() >= sig.size() && std::memcmp(h.data(), sig.data(), sig.size()) == 0; };
    if (starts("AA01") || starts("YAA1")) return Compression::Plain;
    if (starts("pbze")) return Compression::Pbze;
    if (starts("pbzx")) return Compression::Pbzx;
    if (starts("bvx")) return Compression::Lzfse;
    if (starts("\x28\xB5\x2F\xFD")) return Compression::Zstd;
    // The explicit length keeps the trailing zero byte in the signature; a view built from the
    // bare literal would stop before it and compare five bytes.
    if (starts(std::string_view("\xFD\x37\x7A\x58\x5A\x00", 6))) return Compression::Xz;
    if (starts("\x1F\x8B")) return Compression::Gzip;
    if (starts("BZh")) return Compression::Bzip2;
    return std::nullopt;
}

// The value size of a field type, or nothing for a type the format does not define. Strings ("P")
// carry their own length after these 2 bytes.
std::optional<size_t> value_size(uint8_t type) {
    switch (type) {
        case '*': case '0': return 0;
        case '1': return 1;
        case '2': case 'A': case 'P': return 2;
        case '4': case 'B': case 'F': return 4;
        case '8': case 'C': case 'S': return 8;
        case 'T': return 12;
        case 'G': return 16;
        case 'H': return 20;
        case 'I': return 32;
        case 'J': return 48;
        case 'K': return 64;
        default: return std::nullopt;
    }
}

uint64_t unsigned_le(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// What one record's header says.
struct Record {
    std::optional<uint8_t> type;
    std::optional<uint32_t> mode;
    std::optional<std::vector<uint8_t>> path;
    std::optional<std::vector<uint8_t>> link;
    std::optional<Time> mtime;
    std::optional<std::pair<uint64_t, uint64_t>> data;  // offset from the record's blobs, size
    // Total size of the record's blobs, whatever their keys, and so the distance from the end of
    // the header to the next record.
    uint64_t blob_sum = 0;
};

// Walks the fields by adding up their lengths, so an unknown type has to stop the parse: without
// its size the next field cannot be found. Unknown keys of a known type are stepped over, a
// repeated key overwrites the earlier value, and fewer than 4 bytes left at the end are ignored.
Result<Record> parse_fields(std::span<const uint8_t> area) {
    Record r;
    size_t pos = 0;
    while (area.size() - pos >= 4) {
        const uint8_t* f = area.data() + pos;
        const std::string_view key(reinterpret_cast<const char*>(f), 3);
        const uint8_t type = f[3];
        auto size = value_size(type);
        if (!size) {
            std::string shown;
            codecs::append_utf8(shown, char32_t(type));
            return std::unexpected(Error::unsupported("Apple Archive field type " + shown));
        }
        size_t total = 4 + *size;
        if (total > area.size() - pos) return std::unexpected(Error::corrupt("truncated AA header field"));
        const uint8_t* v = f + 4;
        if (type == 'P') {
            // The 2 length bytes are already in total, so a 5-byte string comes to 4 + 2 + 5 = 11.
            // The range is tested again because this length came from the input.
            total += codecs::le16(v);
            if (total > area.size() - pos) return std::unexpected(Error::corrupt("truncated AA header field"));
            std::vector<uint8_t> text(v + 2, f + total);
            if (key == "PAT") r.path = std::move(text);
            else if (key == "LNK") r.link = std::move(text);
        } else if (type == 'A' || type == 'B' || type == 'C') {
            const uint64_t blob = unsigned_le(v, *size);
            // The offset is the sum before this blob is added, as blobs lie in field order: with a
            // 100-byte blob field ahead of it, DAT starts at 100.
            if (key == "DAT") r.data = {r.blob_sum, blob};
            if (blob > UINT64_MAX - r.blob_sum) return std::unexpected(Error::corrupt("Apple Archive blob overflow"));
            r.blob_sum += blob;
        } else if (key == "TYP" && type == '1') {
            r.type = v[0];
        } else if (key == "MOD" && (type == '2' || type == '4')) {
            r.mode = uint32_t(unsigned_le(v, *size));
        } else if (key == "MTM" && type == 'S') {
            r.mtime = Time{int64_t(codecs::le64(v)), 0};
        } else if (key == "MTM" && type == 'T') {
            r.mtime = Time{int64_t(codecs::le64(v)), std::min<uint32_t>(codecs::le32(v + 8), 999999999)};
        }
        pos += total;
    }
    return r;
}

// Reads up to out.size() bytes, retrying interrupted reads; gives the count.
Result<size_t> fill(codecs::io::Reader& in, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        auto n = in.read(out.subspan(done));
        if (!n) {
            if (n.error().kind() == codecs::io::IoKind::Interrupted) continue;
            return std::unexpected(Error::from_io(n.error()));
        }
        if (*n == 0) break;
        done += *n;
    }
    return done;
}

// Keeps stream positions from wrapping round to small values that would point at other data.
uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

class AarArchive final : public Archive {
public:
    AarArchive(SharedSource source, Compression selector, EntryTable<Locator> table, ArchiveInfo info)
        : source_(std::move(source)), selector_(selector), table_(std::move(table)), info_(std::move(info)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
        const Locator& loc = table_.locators[index];
        if (!loc.has_data) return 0;
        util::ProgressWriter counted(sink, progress);
        if (selector_ == Compression::Plain) return util::copy_range(source_, loc.offset, loc.size, counted, progress);
        // A fresh reader starts at stream position 0, so the cost grows with the member's offset
        // and not just with its size.
        ZK_TRY(reader, payload_reader(source_, selector_));
        ZK_CHECK(util::skip_bytes(*reader, loc.offset, progress));
        return util::copy_exact(*reader, loc.size, counted, progress);
    }

    Result<void> extract_batch(std::span<const size_t> indices, PasswordBytes password, BatchSink& sink) override {
        if (selector_ == Compression::Plain) return payload::batch_one_by_one(*this, indices, password, sink);
        std::vector<util::OrderedItem> items;
        // Entries without data are finished at once, ahead of the streamed ones, so results need
        // not arrive in the order of indices. An index out of range ends the batch before anything
        // is streamed.
        for (size_t index : indices) {
            if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
            const Locator& loc = table_.locators[index];
            if (loc.has_data) {
                items.push_back({index, loc.offset, loc.size});
                continue;
            }
            ZK_CHECK(finish_without_data(sink, index));
        }
        util::OrderedStream stream;
        // All items lie in one stream that starts at 0, so both callbacks ignore their argument.
        stream.open_stream = [&](uint64_t) { return payload_reader(source_, selector_); };
        stream.stream_start = [](uint64_t) { return uint64_t(0); };
        stream.verify = util::accept_item;
        return util::extract_in_order(std::move(items), stream, sink);
    }

private:
    SharedSource source_;
    Compression selector_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
};

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    auto head = source.read_vec_up_to(0, 8);
    if (!head) return std::unexpected(Error::from_io(head.error()));
    const auto selector = select(*head);
    if (!selector) return std::unexpected(Error::corrupt("not an Apple Archive"));
    ZK_TRY(reader, payload_reader(source, *selector));

    EntryTable<Locator> table;
    // Position of the current record in the decompressed stream. It must advance by exactly what
    // is taken from reader, since the Locators are built from it.
    uint64_t position = 0;
    GoOn go_on;
    for (;;) {
        uint8_t start[6];
        ZK_TRY(got, fill(*reader, start));
        if (got == 0) break;
        if (got < 6) return std::unexpected(Error::corrupt("truncated Apple Archive header"));
        if (std::memcmp(start, "AA01", 4) != 0 && std::memcmp(start, "YAA1", 4) != 0)
            return std::unexpected(Error::corrupt("bad Apple Archive record magic"));
        const uint64_t header_size = codecs::le16(start + 4);
        // The size counts the 6 bytes already read, so a smaller value would wrap in the
        // subtraction below.
        if (header_size < 6) return std::unexpected(Error::corrupt("bad Apple Archive header size"));
        std::vector<uint8_t> area(size_t(header_size - 6));
        ZK_TRY(area_got, fill(*reader, area));
        if (area_got < area.size()) return std::unexpected(Error::corrupt("unexpected end of data"));
        Record r;
        if (header_size >= 10) {
            ZK_TRY(parsed, parse_fields(area));
            r = std::move(parsed);
        }
        const uint64_t blobs_at = saturating_add(position, header_size);
        // A record without a type passes this test and is listed as a file. One of type M, without
        // a path, or whose name normalizes to nothing is not listed, but its blobs are still
        // skipped below.
        const bool listed = r.path && r.type != uint8_t('M');
        std::string name = listed ? normalize_path(decode_name_bytes(*r.path)) : std::string();
        if (!name.empty()) {
            Entry e;
            e.name = std::move(name);
            e.is_dir = r.type == uint8_t('D');
            e.unix_mode = r.mode;
            e.mtime = r.mtime;
            Locator loc;
            if (!e.is_dir) {
                e.size = r.data ? r.data->second : 0;
                e.method = method_text(*selector);
                if (r.type == uint8_t('L') && r.link) e.link_target = codecs::utf8_lossy(*r.link);
                // With a record at 1000, a 50-byte header and a 20-byte blob before DAT, the data
                // is at 1000 + 50 + 20 = 1070. A file without DAT gets size 0 at the start of the
                // blobs.
                loc = {true, r.data ? saturating_add(blobs_at, r.data->first) : blobs_at, r.data ? r.data->second : 0};
            }
            table.push(std::move(e), loc);
        }
        ZK_CHECK(util::skip_bytes(*reader, r.blob_sum, go_on));
        position = saturating_add(blobs_at, r.blob_sum);
    }
    // Each record moves position by at least 6, so 0 means that none was read. An archive whose
    // records are all unlisted passes this test.
    if (table.entries.empty() && position == 0) return std::unexpected(Error::corrupt("empty or invalid Apple Archive"));
    util::add_implied_dirs(table, Locator{});

    ArchiveInfo info;
    info.format_name = "Aar";
    info.physical_size = source.len();
    return std::unique_ptr<Archive>(std::make_unique<AarArchive>(std::move(source), *selector, std::move(table), std::move(info)));
}

}  // namespace relic::aar

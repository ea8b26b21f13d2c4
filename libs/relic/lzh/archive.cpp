/*
 * Lists an LZH archive by following its chain of headers and unpacks members on request. Opening
 * searches for the first header, then hops from each header over its packed data to the next until
 * an end mark or the end of the source. The table keeps only a header position for each member, so
 * extraction parses that header again to learn the method, sizes and checksum. Decoded bytes pass
 * through a checksumming reader on their way to the sink.
 */
#include "relic/lzh/archive.hpp"

#include <algorithm>

#include "codecs/try.hpp"
#include "relic/lzh/crc16.hpp"
#include "relic/lzh/header.hpp"
#include "relic/lzh/methods.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::lzh {

namespace {

// Limits where a header may start, not where it ends, because parsing reads from the source
// itself.
constexpr uint64_t SEARCH_BYTES = 65536;

// Passes the decoded bytes on and keeps their CRC-16.
class Crc16Reader final : public codecs::io::Reader {
public:
    explicit Crc16Reader(codecs::io::Reader& inner) : inner_(inner) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        auto n = inner_.read(out);
        // Only the part of the buffer that was filled counts; the rest holds no decoded data. The
        // sum covers the member once it has been read to its end.
        if (n) crc_ = crc16_update(crc_, out.first(*n));
        return n;
    }
    uint16_t crc() const { return crc_; }

private:
    codecs::io::Reader& inner_;
    uint16_t crc_ = 0;
};

// The first position whose bytes look like a header start and parse as one.
Result<uint64_t> find_first_header(const SharedSource& source) {
    auto head = source.read_vec_up_to(0, SEARCH_BYTES);
    if (!head) return std::unexpected(Error::from_io(head.error()));
    const auto& b = *head;
    for (size_t h = 0; h + 7 < b.size(); ++h) {
        // A method name such as "-lh5-" sits at bytes 2 to 6 of a header. This cheap test spares a
        // full parse at every position.
        if (b[h + 2] != '-' || b[h + 3] != 'l' || b[h + 6] != '-') continue;
        // A file that starts with a header is an archive from its first byte: when that header is
        // damaged, going on to the next one would drop its member without a word. Later starts are
        // searched for, past a self-extractor's code.
        if (h == 0) {
            auto parsed = parse_header(source, 0);
            if (!parsed) return std::unexpected(Error::unsupported("LZH header: " + parsed.error().fmt()));
            if (*parsed) return h;
            continue;
        }
        if (b[h] == 0) continue;
        auto parsed = parse_header(source, h);
        // A failed parse here is no error, since program code can contain the same pattern by
        // chance; the search just moves on.
        if (parsed && *parsed) return h;
    }
    return std::unexpected(Error::corrupt("LZH header not found"));
}

Entry make_entry(const Header& h, std::string name) {
    Entry e;
    e.name = std::move(name);
    e.size = h.unpacked_size;
    e.packed_size = h.compressed_size;
    e.method = decode_name_bytes(h.method);
    e.attributes = h.attributes;
    e.unix_mode = h.unix_mode;
    e.mtime = h.mtime;
    e.is_dir = h.is_dir;
    e.link_target = h.link_target;
    return e;
}

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    ZK_TRY(start, find_first_header(source));
    const uint64_t length = source.len();
    EntryTable<Locator> table;
    uint64_t pos = start;
    while (pos < length) {
        auto parsed = parse_header(source, pos);
        // One damaged header fails the whole opening, because without its lengths the next header
        // cannot be found.
        if (!parsed) return std::unexpected(Error::unsupported("LZH header: " + parsed.error().fmt()));
        if (!*parsed) break;
        const Header& h = **parsed;
        // Capping the data start keeps the subtraction below from wrapping, and comparing against
        // the remaining bytes avoids an overflowing sum. With length 1000, a 40-byte header at 900
        // and 100 packed bytes, only 60 remain, so next becomes 1000 and the walk ends with the
        // member still listed.
        const uint64_t data = std::min(length, pos + h.header_length);
        const uint64_t next = h.compressed_size > length - data ? length : data + h.compressed_size;
        // A member whose path cleans to nothing gets no entry, but its data is still stepped over.
        if (std::string name = normalize_path(h.path); !name.empty())
            table.push(make_entry(h, std::move(name)), Locator{!h.is_dir && !h.link_target, pos});
        pos = next;
    }
    util::add_implied_dirs(table, Locator{});
    ArchiveInfo info;
    info.format_name = "Lzh";
    info.physical_size = std::min(pos, length);
    return std::make_unique<LzhArchive>(std::move(source), std::move(table), std::move(info));
}

Result<uint64_t> LzhArchive::extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) {
    if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
    const Locator& loc = table_.locators[index];
    if (!loc.has_data) return uint64_t(0);
    auto parsed = parse_header(source_, std::min(loc.header_offset, source_.len()));
    // An end mark is a normal result while listing; here a member was expected, so it becomes an
    // error.
    if (parsed && !*parsed) parsed = std::unexpected(LzhError::header("header not found"));
    if (!parsed) return std::unexpected(Error::unsupported("LZH header: LHA decode error: " + parsed.error().fmt()));
    const Header& h = **parsed;
    SharedSource packed = source_.window(loc.header_offset + h.header_length, h.compressed_size);
    ZK_TRY(decoder, make_decoder(h.method, packed));
    Crc16Reader checked(*decoder);
    util::ProgressWriter out(sink, progress);
    ZK_TRY(written, util::copy_exact(checked, h.unpacked_size, out, progress));
    // The sum is complete only after the copy, so on a mismatch the sink has already received the
    // whole member and the caller must treat that output as bad.
    if (checked.crc() != h.crc16) return std::unexpected(Error::crc());
    return written;
}

}  // namespace relic::lzh

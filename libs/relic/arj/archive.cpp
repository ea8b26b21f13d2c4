/*
 * Reads ARJ archives. Opening searches for the main header, walks the chain of member headers and
 * builds two parallel tables, one of entries for the caller and one of locators for extraction.
 * Extraction chains readers and writers: a window on the packed bytes, an optional garble layer,
 * the decoder, then a writer that counts and checksums before the caller's sink. The CRC is
 * compared only at the end, so the sink may already hold data when a member fails.
 */
#include "relic/arj/archive.hpp"

#include <algorithm>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/try.hpp"
#include "relic/arj/header.hpp"
#include "relic/arj/method4.hpp"
#include "relic/lzh/decoder.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::arj {

namespace {

// The main header must start within the first 256 KiB, which leaves room for a self-extractor's
// code in front of it.
constexpr uint64_t SEARCH_BYTES = 0x40000;
// The smallest main header: id, size, 30 basic bytes, CRC and the closing extended size.
constexpr size_t MIN_HEADER_BLOCK = 38;
// Stray candidates in a self-extractor's code must not walk long chains of "extended headers".
constexpr unsigned SEARCH_MAX_EXTENDED = 256;
constexpr size_t DECODE_PIECE = 65536;

enum FileType : uint8_t { BINARY = 0, TEXT = 1, MAIN = 2, DIRECTORY = 3 };
enum Flags : uint8_t { GARBLED = 0x01, VOLUME = 0x04, CONTINUED = 0x08 };
enum HostOs : uint8_t { MSDOS = 0, UNIX = 2, WIN32 = 10 };

Result<uint64_t> find_main_header(const SharedSource& source) {
    auto head = source.read_vec_up_to(0, SEARCH_BYTES);
    if (!head) return std::unexpected(Error::from_io(head.error()));
    const auto& b = *head;
    // The bound keeps every byte tested below inside the buffer, also when the source is shorter
    // than the search range.
    for (size_t p = 0; p + MIN_HEADER_BLOCK < b.size(); ++p) {
        // The file type is byte 6 of the basic header, which follows 4 bytes of id and size, hence
        // p + 10.
        if (b[p] != 0x60 || b[p + 1] != 0xEA || b[p + 10] != MAIN) continue;
        // The byte pattern may occur by chance, so a candidate counts only if it parses as a
        // non-empty header; otherwise the search goes on.
        auto block = read_header(source, p, SEARCH_MAX_EXTENDED);
        if (block && *block) return p;
    }
    return std::unexpected(Error::corrupt("ARJ header not found"));
}

Entry make_entry(const std::vector<uint8_t>& basic, bool is_dir) {
    Entry e;
    e.name = normalize_path(split_name_comment(basic).name);
    e.packed_size = codecs::le32(basic.data() + 12);
    e.size = codecs::le32(basic.data() + 16);
    e.method = std::to_string(basic[5]);
    const uint8_t host = basic[3];
    const uint16_t mode = codecs::le16(basic.data() + 26);
    // The mode field holds DOS attribute bits only for these hosts. For the others it starts as 0,
    // and folders still get the directory bit 0x10.
    uint32_t attributes = host == MSDOS || host == WIN32 ? mode : 0;
    if (is_dir) attributes |= 0x10;
    e.attributes = attributes;
    // Archives made on Unix keep their own type bits above the permissions (0x1000 for a file,
    // 0x2000 for a folder); read as POSIX bits they would say FIFO or character device, so the
    // type comes from the header's file type instead.
    if (host == UNIX) e.unix_mode = (mode & 07777u) | (is_dir ? 040000u : 0100000u);
    if (!is_dir) e.crc32 = codecs::le32(basic.data() + 20);
    // Unix-made archives store the time as seconds since 1970, the others in MS-DOS form.
    const uint32_t stamp = codecs::le32(basic.data() + 8);
    // A Unix stamp of 0 means no time is known, rather than 1970.
    e.mtime = host == UNIX ? (stamp == 0 ? std::nullopt : std::optional<Time>(Time{int64_t(stamp), 0}))
                           : dos_time_to_unix(stamp);
    e.is_dir = is_dir;
    e.encrypted = basic[4] & GARBLED;
    return e;
}

// Passes the output to the caller's progress writer, counting it and keeping its CRC-32.
class CheckedWriter final : public codecs::io::Writer {
public:
    explicit CheckedWriter(util::ProgressWriter& inner) : inner_(inner) {}
    // Counts and checksums only after the inner writer has accepted the data, so both describe
    // what was really delivered.
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        if (auto w = inner_.write(data); !w) return w;
        count_ += data.size();
        crc_.update(data);
        return {};
    }
    uint64_t count() const { return count_; }
    uint32_t crc() const { return crc_.value(); }

private:
    util::ProgressWriter& inner_;
    uint64_t count_ = 0;
    codecs::Crc32 crc_;
};

// Methods 1-3 through the LHA-family decoder, in pieces of at most 64 KiB.
Result<void> decode_huffman(codecs::io::Reader& packed, codecs::io::Writer& out, uint64_t unpacked) {
    auto decoder = std::make_unique<lzh::HuffmanLz>(packed, lzh::LH7);
    // Never larger than the member, so small files need only a small buffer; it is reused for each
    // piece.
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(unpacked, DECODE_PIECE)));
    // 100000 bytes are written as 65536 and then 34464; a size of 0 skips the loop and writes
    // nothing.
    for (uint64_t due = unpacked; due > 0;) {
        const size_t want = size_t(std::min<uint64_t>(due, DECODE_PIECE));
        size_t got = 0;
        // The decoder may return less than asked, so a piece is filled over several reads. A read
        // of 0 while bytes are still due means the stream ended too early.
        while (got < want) {
            auto n = decoder->read(std::span<uint8_t>(piece).subspan(got, want - got));
            if (!n) {
                Error e = Error::from_io(n.error());
                // Only Corrupt is reworded and its tag kept, because extract turns that tag into a
                // wrong password for garbled members. Other errors pass unchanged.
                if (e.tag() == Error::Tag::Corrupt) return std::unexpected(Error::corrupt("bad ARJ compressed data"));
                return std::unexpected(std::move(e));
            }
            if (*n == 0) return std::unexpected(Error::corrupt("bad ARJ compressed data"));
            got += *n;
        }
        if (auto w = out.write(std::span<const uint8_t>(piece).first(want)); !w)
            return std::unexpected(Error::from_io(w.error()));
        due -= want;
    }
    return {};
}

}  // namespace

GarbleReader::GarbleReader(codecs::io::Reader& inner, std::span<const uint8_t> password, uint8_t modifier)
    : inner_(inner), key_(password.begin(), password.end()) {
    // The sum wraps at 256: key byte 0xF0 with modifier 0x20 becomes 0x10.
    for (auto& k : key_) k = uint8_t(k + modifier);
}

// XORs the data with the repeating key. The key position lives in next_ across calls, so the
// result does not depend on how the reads are sized. The key must not be empty, which extract
// ensures by refusing an empty password.
codecs::io::IoResult<size_t> GarbleReader::read(std::span<uint8_t> out) {
    auto n = inner_.read(out);
    if (!n) return n;
    for (size_t i = 0; i < *n; ++i) {
        out[i] ^= key_[next_];
        next_ = next_ + 1 == key_.size() ? 0 : next_ + 1;
    }
    return n;
}

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    ZK_TRY(main_at, find_main_header(source));
    ZK_TRY(main, read_header(source, main_at));
    if (!main) return std::unexpected(Error::corrupt("empty ARJ"));
    if (main->basic[6] != MAIN) return std::unexpected(Error::corrupt("not an ARJ archive header"));
    // Stored once in the main header and applied to every garbled member at extraction.
    const uint8_t encryption_version = main->basic[28];
    ArchiveInfo info;
    if (auto comment = split_name_comment(main->basic).comment; !comment.empty()) info.comment = std::move(comment);
    info.format_name = "Arj";
    const uint64_t length = source.len();
    EntryTable<Locator> table;
    uint64_t pos = main->data_offset;
    while (pos < length) {
        ZK_TRY(block, read_header(source, pos));
        // An empty header closes the archive. Its 4 bytes are counted into the physical size.
        if (!block) {
            pos += 4;
            break;
        }
        const auto& b = block->basic;
        const uint8_t type = b[6];
        const uint64_t packed = codecs::le32(b.data() + 12);
        // Other header types produce no entry, but the step below still passes over their packed
        // data.
        if (type == BINARY || type == TEXT) {
            table.push(make_entry(b, false), Locator{true, block->data_offset, packed, codecs::le32(b.data() + 20), b[5],
                                                     b[4], b[7]});
        } else if (type == DIRECTORY) {
            table.push(make_entry(b, true), Locator{});
        }
        pos = block->data_offset + packed;
    }
    // Gives folders that appear only within member paths an entry of their own, after the real
    // entries are known.
    util::add_implied_dirs(table, Locator{});
    // In a truncated archive the last member's packed size can point past the end, so the size is
    // capped at the source's length.
    info.physical_size = std::min(pos, length);
    return std::make_unique<ArjArchive>(std::move(source), std::move(table), std::move(info), encryption_version);
}

Result<uint64_t> ArjArchive::extract(size_t index, PasswordBytes password, codecs::io::Writer& sink,
                                     Progress& progress) {
    if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
    const Locator& loc = table_.locators[index];
    // Entries without data succeed with 0 bytes before flags or password are looked at.
    if (!loc.has_data) return uint64_t(0);
    if (loc.flags & (VOLUME | CONTINUED)) return std::unexpected(Error::unsupported("multi-volume ARJ"));
    // Both values are clamped, so the subtraction below cannot wrap and a truncated member gets a
    // shorter window.
    const uint64_t start = std::min(loc.data_offset, source_.len());
    SharedSource member = source_.window(start, std::min(source_.len() - start, loc.packed_size));
    // Points at either the plain window or the garble layer on top of it; both are locals that
    // live until decoding is done.
    codecs::io::Reader* packed = &member;
    std::unique_ptr<GarbleReader> garbled;
    const bool is_garbled = loc.flags & GARBLED;
    if (is_garbled) {
        if (encryption_version_ >= 2) return std::unexpected(Error::unsupported("ARJ encryption version"));
        if (!password || password->empty()) return std::unexpected(Error::password_required());
        garbled = std::make_unique<GarbleReader>(member, *password, loc.password_modifier);
        packed = garbled.get();
    }
    util::ProgressWriter progress_writer(sink, progress);
    CheckedWriter out(progress_writer);
    const uint64_t unpacked = table_.entries[index].size.value_or(0);
    switch (loc.method) {
        case 0: {
            // A stored member shows no sign of a wrong password while being copied; only the CRC
            // check at the end reveals it.
            ZK_TRY(copied, util::copy_exact(*packed, unpacked, out, progress));
            (void)copied;
            break;
        }
        case 1:
        case 2:
        case 3:
        case 4: {
            auto decoded = loc.method == 4 ? decode_method4(*packed, out, unpacked) : decode_huffman(*packed, out, unpacked);
            // A wrong password turns the stream into noise that rarely decodes at all.
            if (!decoded && is_garbled && decoded.error().tag() == Error::Tag::Corrupt)
                return std::unexpected(Error::wrong_password());
            ZK_CHECK(decoded);
            break;
        }
        // These methods return 0 bytes without writing anything, and so bypass the CRC comparison.
        case 8:
        case 9: return uint64_t(0);
        default: return std::unexpected(Error::unsupported("ARJ method " + std::to_string(loc.method)));
    }
    // For a garbled member a mismatch is reported as a wrong password, since the noise may have
    // decoded without an error.
    if (out.crc() != loc.crc32) return std::unexpected(is_garbled ? Error::wrong_password() : Error::crc());
    return out.count();
}

}  // namespace relic::arj

/*
 * Finds the main header, which may sit behind a self-extractor's code, lists the file blocks after
 * it and decodes members one by one. open fills three lists, headers, locations and entries, that
 * share one index. Both extraction calls go through extract_entries, which visits entries in
 * archive order and hands those that need it to decode_entry. One RunState lives for that whole
 * walk: its window carries decoded bytes from member to member, which solid archives depend on.
 * The input position is shared too, so each decode seeks first.
 */
#include "relic/ace/archive.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/try.hpp"
#include "relic/ace/bit_reader.hpp"
#include "relic/ace/lz.hpp"
#include "relic/ace/techniques.hpp"
#include "relic/listing.hpp"
#include "relic/util/writers.hpp"

namespace relic::ace {

struct RunState {
    Window window;
    uint64_t unchecked = 0;  // decoded since the last cancellation check
};

namespace {

constexpr uint64_t SEARCH_BYTES = 0x80010;
constexpr char SIGNATURE[] = "**ACE**";
constexpr size_t SIGNATURE_SIZE = 7;
constexpr uint8_t MAIN = 0;

enum Flags : uint16_t {
    ADD_SIZE = 0x0001,
    WIDE = 0x0004,
    MULTI_VOLUME = 0x0800,
    FROM_PREVIOUS = 0x1000,
    TO_NEXT = 0x2000,
    ENCRYPTED = 0x4000,
    SOLID = 0x8000,
};
constexpr uint32_t DIRECTORY_ATTRIBUTE = 0x10;

Error truncated_header() { return Error::corrupt("truncated ACE header"); }

Result<void> seek_to(ReadSeek& input, uint64_t pos) {
    // Positions computed from header sizes can exceed the signed range of seek, and the cast would
    // turn them negative.
    if (pos > uint64_t(INT64_MAX)) pos = uint64_t(INT64_MAX);
    if (auto s = input.seek(int64_t(pos), codecs::io::Whence::Start); !s) return std::unexpected(Error::io(s.error()));
    return {};
}

bool is_main_header(const HeaderBlock& block) {
    return block.type == MAIN && block.data.size() > 3 + SIGNATURE_SIZE - 1 &&
           std::memcmp(block.data.data() + 3, SIGNATURE, SIGNATURE_SIZE) == 0;
}

Result<HeaderBlock> find_main_header(ReadSeek& input, uint64_t length) {
    std::vector<uint8_t> prefix(size_t(std::min(length, SEARCH_BYTES)));
    ZK_CHECK(seek_to(input, 0));
    auto got = codecs::io::read_full(input, prefix);
    if (!got) return std::unexpected(Error::io(got.error()));
    prefix.resize(*got);
    if (prefix.size() > 13) {
        // A block opens with 2 CRC bytes, 2 size bytes, the type and 2 flag bytes, so the
        // signature sits 7 bytes in. The search starts there, and for a match at p the type is at
        // p - 3, the size at p - 5 and the block at p - 7.
        for (size_t p = 7; p + SIGNATURE_SIZE <= prefix.size(); ++p) {
            if (std::memcmp(prefix.data() + p, SIGNATURE, SIGNATURE_SIZE) != 0) continue;
            // The type byte and the size in front of the signature are already in hand: a stray
            // signature in a self-extractor's code rarely passes them, and then costs no read.
            if (prefix[p - 3] != MAIN || codecs::le16(prefix.data() + p - 5) < 10) continue;
            auto block = read_header(input, p - 7);
            if (block && *block && is_main_header(**block)) return std::move(**block);
            // A candidate that fails its CRC or is cut short lets the search go on; a read error
            // ends it.
            if (!block && block.error().tag() == Error::Tag::Io) return std::unexpected(block.error());
        }
    }
    return std::unexpected(Error::corrupt("ACE main header not found"));
}

std::optional<Time> ace_time(uint32_t t) {
    if (t == 0) return std::nullopt;
    // Packed DOS fields, with seconds in steps of two: 0x2865528F splits into 20, 3, 5, 10, 20 and
    // 15, that is 2000-03-05 10:20:30.
    return civil_to_unix(int64_t(t >> 25) + 1980, (t >> 21) & 0x0F, (t >> 16) & 0x1F, (t >> 11) & 0x1F,
                         (t >> 5) & 0x3F, (t & 0x1F) * 2);
}

// The file header's fields after the add-size, or "truncated ACE header".
Result<FileHeader> parse_file_header(const HeaderBlock& block, bool wide, uint64_t packed) {
    const auto& d = block.data;
    // Offset of the fields after the two sizes: 3 + 4 + 4 = 11, or 3 + 8 + 8 = 19 with wide sizes.
    // Twenty fixed bytes follow, the last two holding the name's length.
    const size_t s = wide ? 19 : 11;
    if (d.size() < s + 20) return std::unexpected(truncated_header());
    FileHeader h;
    h.packed_size = packed;
    h.unpacked_size = wide ? codecs::le64(d.data() + 11) : codecs::le32(d.data() + 7);
    h.dos_time = codecs::le32(d.data() + s);
    h.attributes = codecs::le32(d.data() + s + 4);
    h.stored_crc = codecs::le32(d.data() + s + 8);
    // The low four bits are a power of two counted from 1 KiB: 0 gives 1 << 10, and 15 gives 1 <<
    // 25, or 32 MiB.
    h.dictionary_size = uint32_t(1) << ((d[s + 14] & 0x0F) + 10);
    const size_t name_length = codecs::le16(d.data() + s + 18);
    if (d.size() < s + 20 + name_length) return std::unexpected(truncated_header());
    h.name = decode_name(std::span(d).subspan(s + 20, name_length));
    h.encrypted = block.flags & ENCRYPTED;
    h.directory = h.attributes & DIRECTORY_ATTRIBUTE;
    return h;
}

Entry make_entry(const FileHeader& h, uint8_t technique) {
    Entry e;
    e.name = normalize_path(h.name);
    e.size = h.unpacked_size;
    e.packed_size = h.packed_size;
    e.method = technique == 1 ? "LZ77" : technique == 2 ? "Blocked" : "Stored";
    e.attributes = h.attributes;
    if (!h.directory) e.crc32 = h.stored_crc;
    e.mtime = ace_time(h.dos_time);
    e.is_dir = h.directory;
    e.encrypted = h.encrypted;
    return e;
}

// Stops reading at the end of a member's packed data.
class LimitedReader final : public codecs::io::Reader {
public:
    LimitedReader(codecs::io::Reader& inner, uint64_t limit) : inner_(inner), left_(limit) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        // Returning 0 reads as end of input, which keeps a decoder's buffering out of the next
        // header. left_ drops by what arrived, so short reads are counted right.
        if (left_ == 0) return size_t(0);
        auto n = inner_.read(out.first(size_t(std::min<uint64_t>(out.size(), left_))));
        if (n) left_ -= *n;
        return n;
    }

private:
    codecs::io::Reader& inner_;
    uint64_t left_;
};

// The single-entry target: one writer, always go on, cancellation from the caller's progress.
class SingleTarget final : public BatchSink {
public:
    SingleTarget(util::ProgressWriter& writer, Progress& progress) : writer_(writer), progress_(progress) {}
    codecs::io::IoResult<WriterBox> open_writer(size_t) override {
        // The writer is a thin forwarder because extract_entries owns and destroys it, while the
        // ProgressWriter has to outlive it to report its count.
        return WriterBox(std::make_unique<Forward>(writer_));
    }
    void finish_item(size_t, const Result<uint64_t>&) override {}
    bool should_continue(uint64_t) override { return true; }
    bool keep_going() override { return progress_.keep_going(); }

private:
    class Forward final : public codecs::io::Writer {
    public:
        explicit Forward(util::ProgressWriter& inner) : inner_(inner) {}
        codecs::io::IoResult<void> write(std::span<const uint8_t> data) override { return inner_.write(data); }
        codecs::io::IoResult<void> flush() override { return inner_.flush(); }

    private:
        util::ProgressWriter& inner_;
    };
    util::ProgressWriter& writer_;
    Progress& progress_;
};

}  // namespace

Result<std::optional<HeaderBlock>> read_header(ReadSeek& input, uint64_t pos) {
    ZK_CHECK(seek_to(input, pos));
    uint8_t prefix[4];
    auto got = codecs::io::read_full(input, prefix);
    if (!got) return std::unexpected(Error::io(got.error()));
    if (*got == 0) return std::optional<HeaderBlock>();
    if (*got < 4) return std::unexpected(truncated_header());
    HeaderBlock block;
    block.data.resize(codecs::le16(prefix + 2));
    auto data = codecs::io::read_full(input, block.data);
    if (!data) return std::unexpected(Error::io(data.error()));
    if (*data < block.data.size()) return std::unexpected(truncated_header());
    // The stored value is the low half of the CRC without its final complement, so the two must
    // differ in all 16 bits: a computed 0x1234 goes with a stored 0xEDCB.
    if (((codecs::crc32_update(0, block.data) & 0xFFFF) ^ codecs::le16(prefix)) != 0xFFFF)
        return std::unexpected(Error::corrupt("ACE header CRC mismatch"));
    if (block.data.size() < 3) return std::unexpected(Error::corrupt("short ACE header"));
    block.end = pos + 4 + block.data.size();
    block.type = block.data[0];
    block.flags = codecs::le16(block.data.data() + 1);
    return std::optional<HeaderBlock>(std::move(block));
}

Result<std::unique_ptr<Archive>> open(std::unique_ptr<ReadSeek> input, uint64_t length) {
    ZK_TRY(main, find_main_header(*input, length));
    if (main.flags & MULTI_VOLUME) return std::unexpected(Error::unsupported("multi-volume ACE"));
    std::vector<FileHeader> headers;
    std::vector<DataLocation> locations;
    // The main header or a single file block can mark the archive solid; extraction then treats
    // all its members as one run.
    bool solid = main.flags & SOLID;
    uint64_t pos = main.end;
    while (pos < length) {
        ZK_TRY(block, read_header(*input, pos));
        if (!block) break;
        if (block->type == MAIN) return std::unexpected(Error::corrupt("duplicate ACE main header"));
        const bool file = block->type == 1 || block->type == 3;
        uint64_t add_size = 0;
        if (!(block->flags & ADD_SIZE)) {
            if (file) return std::unexpected(Error::corrupt("ACE file header without size"));
        } else {
            // Block types above 2 have 8-byte sizes even without the flag. The size starts at
            // offset 3, so the block must hold 3 + 8 = 11 or 3 + 4 = 7 bytes.
            const bool wide = block->type > 2 || (block->flags & WIDE);
            if (block->data.size() < (wide ? 11u : 7u)) return std::unexpected(truncated_header());
            add_size = wide ? codecs::le64(block->data.data() + 3) : codecs::le32(block->data.data() + 3);
            if (file) {
                if (block->flags & (FROM_PREVIOUS | TO_NEXT)) return std::unexpected(Error::unsupported("multi-volume ACE"));
                ZK_TRY(header, parse_file_header(*block, wide, add_size));
                // parse_file_header has to succeed first: it proves that s + 20 bytes exist, so
                // reading the technique at s + 12 stays in range.
                const size_t s = wide ? 19 : 11;
                locations.push_back(DataLocation{block->end, block->data[s + 12], bool(block->flags & SOLID)});
                solid = solid || (block->flags & SOLID);
                headers.push_back(std::move(header));
            }
        }
        // A block at 100 with 60 bytes of header data ends at 164, and an add size of 1000 puts
        // the next one at 1164. A sum that would wrap becomes the maximum, which ends the loop.
        pos = block->end > UINT64_MAX - add_size ? UINT64_MAX : block->end + add_size;
    }
    std::vector<Entry> entries;
    entries.reserve(headers.size());
    for (size_t i = 0; i < headers.size(); ++i) entries.push_back(make_entry(headers[i], locations[i].technique));
    ArchiveInfo info;
    info.format_name = "ACE";
    info.physical_size = length;
    info.solid = solid;
    return std::make_unique<AceArchive>(std::move(input), std::move(headers), std::move(locations), std::move(entries),
                                        std::move(info));
}

// Decodes one member through the run's window and into the writer if there is one. A null writer
// means the member matters just for its effect on the window, so there is no flush and no CRC
// comparison.
Result<void> AceArchive::decode_entry(size_t index, RunState& run, codecs::io::Writer* writer, BatchSink& target) {
    const FileHeader& h = headers_[index];
    const DataLocation& loc = locations_[index];
    if (h.encrypted) return std::unexpected(Error::unsupported("encrypted ACE"));
    if (loc.technique > 2) return std::unexpected(Error::unsupported("ACE compression method " + std::to_string(loc.technique)));
    ZK_CHECK(seek_to(*input_, loc.data_offset));
    LimitedReader packed(*input_, h.packed_size);
    EntrySink sink(writer, run.unchecked, [&target] { return target.keep_going(); });
    Result<void> decoded;
    if (loc.technique == 0) {
        decoded = decode_stored(packed, h.unpacked_size, run.window, sink);
    } else {
        // The bit reader is new for each member, so bits left over from the previous one are
        // dropped while the window stays.
        BitReader bits(packed, h.packed_size);
        decoded = loc.technique == 1 ? decode_lz77(bits, h.unpacked_size, run.window, sink)
                                     : decode_blocked(bits, h.unpacked_size, run.window, sink);
    }
    ZK_CHECK(decoded);
    if (!writer) return {};
    if (auto f = writer->flush(); !f) return std::unexpected(Error::from_io(f.error()));
    if ((sink.crc() ^ h.stored_crc) != 0xFFFFFFFFu) return std::unexpected(Error::crc());
    return {};
}

Result<void> AceArchive::extract_entries(std::span<const size_t> indices, BatchSink& target) {
    // Duplicate indices collapse into one flag, and the walk follows archive order whatever order
    // was asked for. Indices out of range are passed over.
    std::vector<bool> wanted(entries_.size());
    std::optional<size_t> last;
    for (size_t i : indices) {
        if (i >= entries_.size()) continue;
        wanted[i] = true;
        last = std::max(last.value_or(0), i);
    }
    if (!last) return {};
    auto run = std::make_unique<RunState>();
    std::optional<Error> first_error;
    for (size_t i = 0; i <= *last; ++i) {
        const FileHeader& h = headers_[i];
        // With only entry 3 wanted in a solid archive, files 0 to 2 are decoded without a writer
        // to fill the window; in a non-solid one they are skipped.
        const bool needed = info_.solid && i < *last && !h.directory;
        WriterBox writer;
        if (wanted[i]) {
            auto opened = target.open_writer(i);
            if (!opened) return std::unexpected(Error::from_io(opened.error()));
            writer = std::move(*opened);
        }
        Result<void> outcome;
        // Directories and empty members skip decoding and count as success, so a wanted one still
        // gets its writer and its report.
        if (h.unpacked_size != 0 && !h.directory && (needed || writer)) outcome = decode_entry(i, *run, writer.get(), target);
        // The writer is destroyed before the item is reported, so finish_item runs after the
        // output is released; this flag remembers that there was one.
        const bool reported = bool(writer);
        writer.reset();
        if (reported) {
            if (outcome) {
                // The answer is acted on after finish_item, so a completed member is reported even
                // when the run is then cancelled.
                const bool go_on = target.should_continue(h.unpacked_size);
                target.finish_item(i, Result<uint64_t>(h.unpacked_size));
                if (!go_on) return std::unexpected(Error::cancelled());
            } else {
                target.finish_item(i, std::unexpected(outcome.error()));
            }
        }
        if (!outcome) {
            const auto tag = outcome.error().tag();
            // In a solid archive a failed member leaves the window incomplete, so later ones
            // cannot be decoded. Otherwise the walk goes on, and the first error is returned at
            // the end.
            if (tag == Error::Tag::Io || tag == Error::Tag::Cancelled || info_.solid) return std::unexpected(outcome.error());
            if (!first_error) first_error = outcome.error();
        }
    }
    if (first_error) return std::unexpected(std::move(*first_error));
    return {};
}

Result<uint64_t> AceArchive::extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) {
    // extract_entries passes over a bad index and succeeds, so it has to be rejected here.
    if (index >= entries_.size()) return std::unexpected(index_out_of_range(index));
    util::ProgressWriter writer(sink, progress);
    SingleTarget target(writer, progress);
    const size_t wanted[] = {index};
    ZK_CHECK(extract_entries(wanted, target));
    return writer.written();
}

Result<void> AceArchive::extract_batch(std::span<const size_t> indices, PasswordBytes, BatchSink& sink) {
    return extract_entries(indices, sink);
}

}  // namespace relic::ace

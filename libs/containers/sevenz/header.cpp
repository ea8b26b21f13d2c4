/*
 * Parses the bytes of a 7z header into a Database, or into the stream description of an encoded
 * header. parse_header walks the sections in stored order: streams_info gathers the pack list,
 * blocks and substreams into a Streams value, into_database moves the lists out of it and computes
 * archive offsets, and files_info then matches entries to substreams. That order matters, since
 * files_info needs db.blocks and db.pack_sizes as well as the sizes and CRCs left behind in
 * Streams. Item counts are checked against the bytes left, a fixed cap or the memory limit before
 * they size a vector.
 */
#include "containers/sevenz/header.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"

namespace containers::sevenz {
namespace {

namespace id {
// Size and Crc occur in several sections, so their meaning depends on the reader that meets them:
// Crc covers packed streams in pack_info, blocks in unpack_info and substreams in substreams_info.
constexpr uint8_t End = 0x00, Header = 0x01, ArchiveProperties = 0x02, AdditionalStreams = 0x03,
                  MainStreams = 0x04, FilesInfo = 0x05, PackInfo = 0x06, UnpackInfo = 0x07,
                  SubStreamsInfo = 0x08, Size = 0x09, Crc = 0x0A, Folder = 0x0B, CodersUnpackSize = 0x0C,
                  NumUnpackStream = 0x0D, EmptyStream = 0x0E, EmptyFile = 0x0F, Anti = 0x10, Name = 0x11,
                  CTime = 0x12, ATime = 0x13, MTime = 0x14, WinAttributes = 0x15, EncodedHeader = 0x17;
}

// Together the two caps hold a block to 64 * 64 = 4096 inputs and as many outputs, so the 32-bit
// totals in folder() cannot overflow and its pairwise duplicate scans stay bounded.
constexpr uint32_t MAX_CODERS = 64;
constexpr uint32_t MAX_CODER_STREAMS = 64;

std::unexpected<Error> bad(const char* what) { return fail(Error::corrupt(what)); }

// Every header field is read through this cursor; running past the end is one corruption.
using Cursor = codecs::ByteCursor;
Cursor header_cursor(std::span<const uint8_t> bytes) { return Cursor(bytes, "header ends early"); }

// The 7z variable-length number: the count of leading one bits of the first byte says how many
// little-endian bytes follow; the first byte's remaining bits are the value's top.
codecs::Result<uint64_t> number(Cursor& c) {
    // Example: for 0x81 0x02 the top bit is set, so 0x02 is read as the low byte; the next bit is
    // clear, the remaining bits give 1, and the result is 0x02 | (1 << 8) = 258. A first byte
    // below 0x80 is the value itself.
    ZK_TRY(first, c.u8());
    uint64_t value = 0;
    uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i) {
        if ((first & mask) == 0) {
            uint64_t high = first & (mask - 1u);
            return value | (high << (8 * i));
        }
        ZK_TRY(b, c.u8());
        value |= uint64_t(b) << (8 * i);
        mask >>= 1;
    }
    // Reached only for a first byte of 0xFF: eight bytes follow and hold the whole value.
    return value;
}

// A number that counts items each taking at least min_bytes of what is left.
Result<uint32_t> count(Cursor& c, size_t min_bytes, const char* what) {
    ZK_TRY(n, number(c));
    // Dividing the bytes left avoids a product that could overflow, and max() rules out a zero
    // divisor. With 10 bytes left and min_bytes 3, a count of 3 passes and 4 fails.
    if (n > std::numeric_limits<uint32_t>::max() || n > c.remaining() / std::max<size_t>(min_bytes, 1))
        return bad(what);
    return uint32_t(n);
}

// Jumps over a property by its stored size, which leaves the cursor on the next property ID.
Result<void> skip_data(Cursor& c) {
    ZK_TRY(size, number(c));
    ZK_CHECK(c.skip(size));
    return {};
}

// Bits run from the highest of each byte downwards: 0xA0 with n = 3 gives true, false, true. The
// length rounds up to whole bytes, so n = 9 takes two, and n = 0 reads nothing.
Result<std::vector<bool>> bit_vector(Cursor& c, size_t n) {
    if ((n + 7) / 8 > c.remaining()) return bad("bit vector past the header");
    std::vector<bool> v(n);
    uint8_t b = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i % 8 == 0) {
            ZK_TRY(next, c.u8());
            b = next;
        }
        v[i] = (b & (0x80 >> (i % 8))) != 0;
    }
    return v;
}

// A vector preceded by its all-defined byte.
Result<std::vector<bool>> defined_vector(Cursor& c, size_t n) {
    ZK_TRY(all, c.u8());
    // A non-zero byte means all n items are defined and no bits follow. This path allocates n
    // flags without looking at the bytes left, so callers must have bounded n.
    if (all != 0) return std::vector<bool>(n, true);
    return bit_vector(c, n);
}

// Undefined items take no space in the header: their slot stays empty and the next stored value
// belongs to the next defined item.
Result<std::vector<std::optional<uint32_t>>> digests(Cursor& c, size_t n) {
    ZK_TRY(defined, defined_vector(c, n));
    std::vector<std::optional<uint32_t>> out(n);
    for (size_t i = 0; i < n; ++i)
        if (defined[i]) {
            ZK_TRY(v, c.le32());
            out[i] = v;
        }
    return out;
}

// What a streams section yields before it becomes a Database. The substream lists run on across
// blocks: with entry counts 2 and 1, indexes 0 and 1 belong to the first block and index 2 to the
// second.
struct Streams {
    uint64_t pack_pos = 0;
    std::vector<uint64_t> pack_sizes;
    std::vector<Block> blocks;
    // Per block: substream count; sizes and CRCs of all substreams in order.
    std::vector<uint64_t> sub_sizes;
    std::vector<std::optional<uint32_t>> sub_crcs;
    // Set once substream info has been read, so that streams_info does not replace a stored entry
    // count of zero with its default of one.
    bool have_substreams = false;
};

Result<void> pack_info(Cursor& c, Streams& s) {
    ZK_TRY(pos, number(c));
    s.pack_pos = pos;
    ZK_TRY(n, count(c, 1, "too many packed streams"));
    s.pack_sizes.assign(n, 0);
    for (;;) {
        ZK_TRY(type, number(c));
        if (type == id::End) break;
        if (type == id::Size) {
            for (auto& size : s.pack_sizes) {
                ZK_TRY(v, number(c));
                size = v;
            }
        } else if (type == id::Crc) {
            // Parsed only to move the cursor past the packed streams' CRCs; the values are
            // dropped.
            ZK_CHECK(digests(c, n));
        } else {
            ZK_CHECK(skip_data(c));
        }
    }
    return {};
}

// Reads one block: its coders, then the bindings, then the inputs fed by packed streams. Stream
// indexes count across the coders in stored order: if the first coder has 4 inputs, the second
// coder's first input has index 4.
Result<Block> folder(Cursor& c) {
    Block b;
    ZK_TRY(ncoders, count(c, 2, "too many coders"));
    if (ncoders == 0 || ncoders > MAX_CODERS) return bad("bad coder count");
    uint32_t total_in = 0, total_out = 0;
    for (uint32_t i = 0; i < ncoders; ++i) {
        // The low four bits give the length of the method ID, 0x10 announces stream counts and
        // 0x20 announces properties. So 0x23 means a 3-byte ID with properties and the default of
        // one input and one output.
        ZK_TRY(flags, c.u8());
        if (flags & 0x80) return bad("alternative coders");
        Coder coder;
        ZK_TRY(method, c.bytes(flags & 0x0F));
        coder.method.assign(method.begin(), method.end());
        if (flags & 0x10) {
            ZK_TRY(in, number(c));
            ZK_TRY(out, number(c));
            if (in == 0 || in > MAX_CODER_STREAMS || out == 0 || out > MAX_CODER_STREAMS) return bad("bad coder streams");
            coder.packed_streams = uint32_t(in);
            coder.unpacked_streams = uint32_t(out);
        }
        if (flags & 0x20) {
            ZK_TRY(size, number(c));
            ZK_TRY(props, c.bytes(size));
            coder.properties.assign(props.begin(), props.end());
        }
        total_in += coder.packed_streams;
        total_out += coder.unpacked_streams;
        b.coders.push_back(std::move(coder));
    }
    if (total_out == 0) return bad("coder without output");
    // All outputs but one must be bound. Since the loop below rejects an output used twice,
    // exactly one stays free, and main_output() finds it.
    const uint32_t nbind = total_out - 1;
    if (nbind > total_in) return bad("bad bind pairs");
    for (uint32_t i = 0; i < nbind; ++i) {
        ZK_TRY(in, number(c));
        ZK_TRY(out, number(c));
        if (in >= total_in || out >= total_out) return bad("bind pair out of range");
        for (const auto& bp : b.bindings)
            if (bp.packed == in || bp.unpacked == out) return bad("bind pair used twice");
        b.bindings.push_back({uint32_t(in), uint32_t(out)});
    }
    // Inputs that no binding feeds take packed streams. A single one is not stored, because it
    // must be the one unbound input. Several are listed, and their order decides which packed
    // stream feeds which input: 5 inputs and 2 outputs give 1 binding and 4 listed indexes.
    const uint32_t npacked = total_in - nbind;
    if (npacked == 1) {
        for (uint32_t i = 0; i < total_in; ++i) {
            bool bound = std::any_of(b.bindings.begin(), b.bindings.end(), [i](const BindPair& bp) { return bp.packed == i; });
            if (!bound) {
                b.inputs.push_back(i);
                break;
            }
        }
        if (b.inputs.empty()) return bad("block without packed stream");
    } else {
        for (uint32_t i = 0; i < npacked; ++i) {
            ZK_TRY(in, number(c));
            if (in >= total_in) return bad("packed stream out of range");
            for (auto x : b.inputs)
                if (x == in) return bad("packed stream used twice");
            for (const auto& bp : b.bindings)
                if (bp.packed == in) return bad("packed stream also bound");
            b.inputs.push_back(uint32_t(in));
        }
    }
    // Zeros hold the places until unpack_info has read all blocks; it then reads one size for each
    // slot.
    b.unpack_sizes.assign(total_out, 0);
    return b;
}

Result<void> unpack_info(Cursor& c, Streams& s) {
    ZK_TRY(type, number(c));
    if (type != id::Folder) return bad("missing folder list");
    // A block needs at least three bytes: its coder count, one coder's flags and one unpack size.
    ZK_TRY(n, count(c, 3, "too many blocks"));
    ZK_TRY(external, c.u8());
    if (external != 0) return fail(Error::unsupported("external block list"));
    s.blocks.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        ZK_TRY(b, folder(c));
        s.blocks.push_back(std::move(b));
    }
    ZK_TRY(sizes_id, number(c));
    if (sizes_id != id::CodersUnpackSize) return bad("missing unpack sizes");
    for (auto& b : s.blocks)
        for (auto& size : b.unpack_sizes) {
            ZK_TRY(v, number(c));
            size = v;
        }
    for (;;) {
        ZK_TRY(t, number(c));
        if (t == id::End) break;
        if (t == id::Crc) {
            ZK_TRY(d, digests(c, n));
            for (uint32_t i = 0; i < n; ++i) s.blocks[i].crc = d[i];
        } else {
            ZK_CHECK(skip_data(c));
        }
    }
    return {};
}

// Splits each block's output into entries. The counts come first, then the sizes, then the CRCs,
// and the first two may be absent; `type` carries the ID that was read but not yet handled from
// one stage to the next.
Result<void> substreams_info(Cursor& c, Streams& s) {
    s.have_substreams = true;
    // One entry per block is the default when no counts are stored.
    for (auto& b : s.blocks) b.entry_count = 1;
    ZK_TRY(first, number(c));
    uint64_t type = first;
    for (;;) {
        if (type == id::NumUnpackStream) {
            for (auto& b : s.blocks) {
                ZK_TRY(n, count(c, 1, "too many entries in a block"));
                b.entry_count = n;
            }
        } else if (type == id::Crc || type == id::Size || type == id::End) {
            break;
        } else {
            ZK_CHECK(skip_data(c));
        }
        ZK_TRY(t, number(c));
        type = t;
    }
    uint64_t total = 0;
    for (const auto& b : s.blocks) total += b.entry_count;
    // Each entry after the first of its block needs a stored size of at least one byte. With 2
    // blocks and 10 bytes left, 12 entries pass and 13 fail, which bounds the allocations that
    // follow.
    if (total > c.remaining() + s.blocks.size()) return bad("too many entries in blocks");
    s.sub_sizes.reserve(total);
    const bool have_sizes = type == id::Size;
    for (const auto& b : s.blocks) {
        if (b.entry_count == 0) continue;
        uint64_t sum = 0;
        // The last size of a block is not stored but is what the others leave: a block of 100
        // bytes with stored sizes 30 and 50 gives 20 for its third entry. Comparing v with the
        // remainder keeps that subtraction from wrapping.
        for (uint32_t j = 1; j < b.entry_count; ++j) {
            if (!have_sizes) return bad("missing entry sizes");
            ZK_TRY(v, number(c));
            if (v > b.unpack_size() - sum) return bad("entry sizes exceed their block");
            sum += v;
            s.sub_sizes.push_back(v);
        }
        s.sub_sizes.push_back(b.unpack_size() - sum);
    }
    // Only a Size ID has been used up at this point; any other ID still waits for the loop below.
    if (have_sizes) {
        ZK_TRY(t, number(c));
        type = t;
    }
    // CRCs are stored only for substreams whose block CRC does not already cover them.
    size_t unknown = 0;
    for (const auto& b : s.blocks)
        if (!(b.entry_count == 1 && b.crc)) unknown += b.entry_count;
    s.sub_crcs.assign(size_t(total), std::nullopt);
    for (;;) {
        if (type == id::End) break;
        if (type == id::Crc) {
            ZK_TRY(d, digests(c, unknown));
            // k walks the stored CRCs and out walks the entries. With a one-entry block that has
            // its own CRC followed by a block of two, only two CRCs are stored: d[0] and d[1] go
            // to entries 1 and 2, and entry 0 takes the block's.
            size_t k = 0, out = 0;
            for (const auto& b : s.blocks) {
                if (b.entry_count == 1 && b.crc) {
                    s.sub_crcs[out++] = b.crc;
                } else {
                    for (uint32_t j = 0; j < b.entry_count; ++j) s.sub_crcs[out++] = d[k++];
                }
            }
        } else {
            ZK_CHECK(skip_data(c));
        }
        ZK_TRY(t, number(c));
        type = t;
    }
    return {};
}

Result<Streams> streams_info(Cursor& c) {
    Streams s;
    for (;;) {
        ZK_TRY(type, number(c));
        if (type == id::End) break;
        if (type == id::PackInfo) {
            ZK_CHECK(pack_info(c, s));
        } else if (type == id::UnpackInfo) {
            ZK_CHECK(unpack_info(c, s));
        } else if (type == id::SubStreamsInfo) {
            // This works on the blocks collected so far, so the unpack info has to come before it.
            ZK_CHECK(substreams_info(c, s));
        } else {
            return bad("unknown streams property");
        }
    }
    // Without substream info each block is a single entry with the block's full size and CRC.
    if (!s.have_substreams) {
        for (auto& b : s.blocks) {
            b.entry_count = 1;
            s.sub_sizes.push_back(b.unpack_size());
            s.sub_crcs.push_back(b.crc);
        }
    }
    // Every block takes its packed streams in order from the pack list.
    uint64_t next = 0;
    for (auto& b : s.blocks) {
        // files_info relies on this check when it indexes pack_sizes by first_pack_stream. Blocks
        // with 4 and 1 inputs start at packed streams 0 and 4 and need at least 5 stored sizes.
        if (next + b.inputs.size() > s.pack_sizes.size()) return bad("blocks need more packed streams than stored");
        b.first_pack_stream = uint32_t(next);
        next += b.inputs.size();
    }
    return s;
}

// Moves the pack sizes and blocks out of s but leaves sub_sizes and sub_crcs, which files_info
// still needs.
Result<void> into_database(Streams& s, Database& db) {
    db.pack_sizes = std::move(s.pack_sizes);
    db.blocks = std::move(s.blocks);
    if (s.pack_pos > std::numeric_limits<uint64_t>::max() - SIGNATURE_HEADER_SIZE) return bad("pack position overflows");
    // The stored position counts from the end of the signature header, so 100 becomes archive
    // offset 132.
    db.data_offset = SIGNATURE_HEADER_SIZE + s.pack_pos;
    uint64_t at = db.data_offset;
    db.pack_offsets.reserve(db.pack_sizes.size());
    for (uint64_t size : db.pack_sizes) {
        db.pack_offsets.push_back(at);
        // Tested before the addition so that the offset cannot wrap. It also means files_info can
        // add up a block's packed sizes without overflow.
        if (size > std::numeric_limits<uint64_t>::max() - at) return bad("packed streams overflow");
        at += size;
    }
    return {};
}

// Windows attributes, times and names per entry.
Result<void> files_info(Cursor& c, Streams& s, Database& db, uint64_t memory_limit) {
    const uint64_t streams = s.sub_sizes.size();
    ZK_TRY(nfiles64, number(c));
    // Entries beyond the data streams must be flagged in the empty-stream vector, a bit each.
    if (nfiles64 > std::max<uint64_t>(streams, uint64_t(c.remaining()) * 8)) return bad("too many entries");
    // An entry may cost a single bit in the header but a whole Entry in memory, so the limit is
    // applied before the resize.
    if (nfiles64 > memory_limit / sizeof(Entry)) return fail(Error::limit_exceeded("entry list"));
    const size_t nfiles = size_t(nfiles64);
    db.entries.resize(nfiles);
    std::vector<bool> empty_stream(nfiles, false), empty_file, anti;
    size_t nempty = 0;
    for (;;) {
        ZK_TRY(type, number(c));
        if (type == id::End) break;
        ZK_TRY(size, number(c));
        // Each property is parsed through a cursor over its own bytes: it cannot run into the next
        // one, and whatever it leaves unread is passed over.
        ZK_TRY(body, c.bytes(size));
        Cursor p = header_cursor(body);
        switch (type) {
            case id::EmptyStream: {
                ZK_TRY(v, bit_vector(p, nfiles));
                empty_stream = std::move(v);
                // EmptyFile and Anti store one bit per empty entry, not per entry, so this count
                // must be known before either is read.
                nempty = size_t(std::count(empty_stream.begin(), empty_stream.end(), true));
                empty_file.assign(nempty, false);
                anti.assign(nempty, false);
                break;
            }
            case id::EmptyFile: {
                ZK_TRY(v, bit_vector(p, nempty));
                empty_file = std::move(v);
                break;
            }
            case id::Anti: {
                ZK_TRY(v, bit_vector(p, nempty));
                anti = std::move(v);
                break;
            }
            case id::Name: {
                ZK_TRY(external, p.u8());
                if (external != 0) return fail(Error::unsupported("external names"));
                ZK_TRY(raw, p.bytes(p.remaining()));
                size_t at = 0;
                for (auto& e : db.entries) {
                    // A name ends at a zero UTF-16 unit, and steps of two keep the test on whole
                    // units. The bytes 61 00 00 00 give end = 2, a name of one unit, and at = 4
                    // for the next. A name without its terminator is an error.
                    size_t end = at;
                    while (end + 1 < raw.size() && (raw[end] | raw[end + 1]) != 0) end += 2;
                    if (end + 1 >= raw.size()) return bad("entry names end early");
                    e.name = codecs::utf16le_to_utf8(raw.subspan(at, end - at));
                    at = end + 2;
                }
                break;
            }
            case id::CTime: case id::ATime: case id::MTime: {
                ZK_TRY(defined, defined_vector(p, nfiles));
                ZK_TRY(external, p.u8());
                if (external != 0) return fail(Error::unsupported("external times"));
                for (size_t i = 0; i < nfiles; ++i) {
                    // No time is stored for an undefined entry, so it must be skipped without a
                    // read.
                    if (!defined[i]) continue;
                    ZK_TRY(t, p.le64());
                    auto& e = db.entries[i];
                    (type == id::CTime ? e.created : type == id::ATime ? e.accessed : e.modified) = t;
                }
                break;
            }
            case id::WinAttributes: {
                ZK_TRY(defined, defined_vector(p, nfiles));
                ZK_TRY(external, p.u8());
                if (external != 0) return fail(Error::unsupported("external attributes"));
                for (size_t i = 0; i < nfiles; ++i) {
                    if (!defined[i]) continue;
                    ZK_TRY(a, p.le32());
                    db.entries[i].attributes = a;
                }
                break;
            }
            default: break;  // start positions, padding and properties we do not show
        }
    }
    // Entries not flagged as empty are the ones with data. Requiring as many of them as there are
    // substreams keeps `sub` within sub_sizes in the loop below.
    if (nfiles - nempty != streams) return bad("entry count does not match the data streams");
    // Data entries take the blocks' substreams in order; blocks without substreams hold none.
    db.entry_block.assign(nfiles, std::nullopt);
    size_t sub = 0, empty_index = 0;
    uint32_t block = 0;
    uint32_t left_in_block = 0;
    for (size_t i = 0; i < nfiles; ++i) {
        auto& e = db.entries[i];
        if (empty_stream[i]) {
            // An empty entry is a folder unless it is flagged as an empty file. For entries in the
            // order empty, data, empty, the flags used are 0 and 1, so the index advances only
            // here.
            e.folder = !empty_file[empty_index];
            e.anti = anti[empty_index];
            ++empty_index;
            continue;
        }
        // Moves on to the next block that holds entries once the current one is used up. With
        // entry counts 2, 0 and 1, the first two data entries go to block 0 and the third passes
        // over block 1 to block 2.
        while (left_in_block == 0) {
            if (block >= db.blocks.size()) return bad("more data entries than blocks hold");
            if (db.blocks[block].entry_count > 0) {
                left_in_block = db.blocks[block].entry_count;
                db.blocks[block].first_entry = uint32_t(i);
                uint64_t packed = 0;
                for (size_t k = 0; k < db.blocks[block].inputs.size(); ++k)
                    packed += db.pack_sizes[db.blocks[block].first_pack_stream + k];
                // Only the first entry gets the block's packed bytes, so a sum over all entries
                // counts each block once.
                e.packed_size = packed;
                break;
            }
            ++block;
        }
        e.has_data = true;
        e.size = s.sub_sizes[sub];
        e.crc = s.sub_crcs[sub];
        ++sub;
        db.entry_block[i] = block;
        // The block index advances only after the block's last entry has been recorded.
        if (--left_in_block == 0) ++block;
    }
    return {};
}

void mark_solid(Database& db) {
    db.solid = std::any_of(db.blocks.begin(), db.blocks.end(), [](const Block& b) { return b.entry_count >= 2; });
}

}  // namespace

Result<std::variant<Database, EncodedHeader>> parse_header(std::span<const uint8_t> header, uint64_t memory_limit) {
    Cursor c = header_cursor(header);
    ZK_TRY(kind, number(c));
    if (kind == id::EncodedHeader) {
        ZK_TRY(s, streams_info(c));
        EncodedHeader enc;
        ZK_CHECK(into_database(s, enc.streams));
        // These blocks hold the packed header rather than entries, so the counts set by
        // streams_info are cleared.
        for (auto& b : enc.streams.blocks) b.entry_count = 0;
        return enc;
    }
    if (kind != id::Header) return bad("unknown header kind");
    Database db;
    Streams main;
    ZK_TRY(type0, number(c));
    // Holds the next section's ID. Each optional section is consumed if present and the ID after
    // it is read, so sections are accepted only in the order tested here; one out of place fails a
    // check further down.
    uint64_t type = type0;
    if (type == id::ArchiveProperties) {
        for (;;) {
            ZK_TRY(t, number(c));
            if (t == id::End) break;
            ZK_CHECK(skip_data(c));
        }
        ZK_TRY(t, number(c));
        type = t;
    }
    if (type == id::AdditionalStreams) {
        ZK_CHECK(streams_info(c));  // not used by any writer we read; parsed so the rest lines up
        ZK_TRY(t, number(c));
        type = t;
    }
    if (type == id::MainStreams) {
        ZK_TRY(s, streams_info(c));
        main = std::move(s);
        ZK_TRY(t, number(c));
        type = t;
    }
    // Also runs without a main streams section: the lists are then empty, and files_info accepts
    // only entries flagged as empty.
    ZK_CHECK(into_database(main, db));
    if (type == id::FilesInfo) {
        ZK_CHECK(files_info(c, main, db, memory_limit));
        ZK_TRY(t, number(c));
        type = t;
    } else if (!main.sub_sizes.empty()) {
        return bad("data streams without entries");
    }
    if (type != id::End) return bad("missing end of header");
    mark_solid(db);
    return db;
}

#undef TRY
#undef CHECK

}  // namespace containers::sevenz

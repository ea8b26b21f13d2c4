#include "containers/sevenz/header.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "containers/sevenz/unicode.hpp"

namespace containers::sevenz {
namespace {

namespace id {
constexpr uint8_t End = 0x00, Header = 0x01, ArchiveProperties = 0x02, AdditionalStreams = 0x03,
                  MainStreams = 0x04, FilesInfo = 0x05, PackInfo = 0x06, UnpackInfo = 0x07,
                  SubStreamsInfo = 0x08, Size = 0x09, Crc = 0x0A, Folder = 0x0B, CodersUnpackSize = 0x0C,
                  NumUnpackStream = 0x0D, EmptyStream = 0x0E, EmptyFile = 0x0F, Anti = 0x10, Name = 0x11,
                  CTime = 0x12, ATime = 0x13, MTime = 0x14, WinAttributes = 0x15, EncodedHeader = 0x17,
                  Dummy = 0x19;
}

constexpr uint32_t MAX_CODERS = 64;
constexpr uint32_t MAX_CODER_STREAMS = 64;

std::unexpected<Error> bad(const char* what) { return fail(Error::corrupt(what)); }

class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> data) : data_(data) {}

    size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }

    Result<uint8_t> byte() {
        if (pos_ >= data_.size()) return bad("header ends early");
        return data_[pos_++];
    }
    Result<std::span<const uint8_t>> bytes(uint64_t n) {
        if (n > remaining()) return bad("header ends early");
        auto s = data_.subspan(pos_, size_t(n));
        pos_ += size_t(n);
        return s;
    }
    Result<uint32_t> u32() {
        auto b = bytes(4);
        if (!b) return fail(b.error());
        const uint8_t* p = b->data();
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    Result<uint64_t> u64() {
        auto lo = u32();
        if (!lo) return fail(lo.error());
        auto hi = u32();
        if (!hi) return fail(hi.error());
        return uint64_t(*lo) | uint64_t(*hi) << 32;
    }
    // The 7z variable-length number: the count of leading one bits of the first byte says how many
    // little-endian bytes follow; the first byte's remaining bits are the value's top.
    Result<uint64_t> number() {
        auto first = byte();
        if (!first) return fail(first.error());
        uint64_t value = 0;
        uint8_t mask = 0x80;
        for (int i = 0; i < 8; ++i) {
            if ((*first & mask) == 0) {
                uint64_t high = *first & (mask - 1u);
                return value | (high << (8 * i));
            }
            auto b = byte();
            if (!b) return fail(b.error());
            value |= uint64_t(*b) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    // A number that counts items each taking at least min_bytes of what is left.
    Result<uint32_t> count(size_t min_bytes, const char* what) {
        auto n = number();
        if (!n) return fail(n.error());
        if (*n > std::numeric_limits<uint32_t>::max() || *n > remaining() / std::max<size_t>(min_bytes, 1))
            return bad(what);
        return uint32_t(*n);
    }
    Result<void> skip_data() {
        auto size = number();
        if (!size) return fail(size.error());
        auto b = bytes(*size);
        if (!b) return fail(b.error());
        return {};
    }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

#define TRY(var, expr)                              \
    auto var##_r = (expr);                          \
    if (!var##_r) return fail(var##_r.error());     \
    auto var = *var##_r
#define CHECK(expr)                                 \
    do {                                            \
        auto check_r_ = (expr);                     \
        if (!check_r_) return fail(check_r_.error()); \
    } while (0)

Result<std::vector<bool>> bit_vector(Cursor& c, size_t n) {
    if ((n + 7) / 8 > c.remaining()) return bad("bit vector past the header");
    std::vector<bool> v(n);
    uint8_t b = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i % 8 == 0) {
            TRY(next, c.byte());
            b = next;
        }
        v[i] = (b & (0x80 >> (i % 8))) != 0;
    }
    return v;
}

// A vector preceded by its all-defined byte.
Result<std::vector<bool>> defined_vector(Cursor& c, size_t n) {
    TRY(all, c.byte());
    if (all != 0) return std::vector<bool>(n, true);
    return bit_vector(c, n);
}

Result<std::vector<std::optional<uint32_t>>> digests(Cursor& c, size_t n) {
    TRY(defined, defined_vector(c, n));
    std::vector<std::optional<uint32_t>> out(n);
    for (size_t i = 0; i < n; ++i)
        if (defined[i]) {
            TRY(v, c.u32());
            out[i] = v;
        }
    return out;
}

struct Streams {
    uint64_t pack_pos = 0;
    std::vector<uint64_t> pack_sizes;
    std::vector<Block> blocks;
    // Per block: substream count; sizes and CRCs of all substreams in order.
    std::vector<uint64_t> sub_sizes;
    std::vector<std::optional<uint32_t>> sub_crcs;
    bool have_substreams = false;
};

Result<void> pack_info(Cursor& c, Streams& s) {
    TRY(pos, c.number());
    s.pack_pos = pos;
    TRY(n, c.count(1, "too many packed streams"));
    s.pack_sizes.assign(n, 0);
    for (;;) {
        TRY(type, c.number());
        if (type == id::End) break;
        if (type == id::Size) {
            for (auto& size : s.pack_sizes) {
                TRY(v, c.number());
                size = v;
            }
        } else if (type == id::Crc) {
            CHECK(digests(c, n));
        } else {
            CHECK(c.skip_data());
        }
    }
    return {};
}

Result<Block> folder(Cursor& c) {
    Block b;
    TRY(ncoders, c.count(2, "too many coders"));
    if (ncoders == 0 || ncoders > MAX_CODERS) return bad("bad coder count");
    uint32_t total_in = 0, total_out = 0;
    for (uint32_t i = 0; i < ncoders; ++i) {
        TRY(flags, c.byte());
        if (flags & 0x80) return bad("alternative coders");
        Coder coder;
        TRY(method, c.bytes(flags & 0x0F));
        coder.method.assign(method.begin(), method.end());
        if (flags & 0x10) {
            TRY(in, c.number());
            TRY(out, c.number());
            if (in == 0 || in > MAX_CODER_STREAMS || out == 0 || out > MAX_CODER_STREAMS) return bad("bad coder streams");
            coder.packed_streams = uint32_t(in);
            coder.unpacked_streams = uint32_t(out);
        }
        if (flags & 0x20) {
            TRY(size, c.number());
            TRY(props, c.bytes(size));
            coder.properties.assign(props.begin(), props.end());
        }
        total_in += coder.packed_streams;
        total_out += coder.unpacked_streams;
        b.coders.push_back(std::move(coder));
    }
    if (total_out == 0) return bad("coder without output");
    const uint32_t nbind = total_out - 1;
    if (nbind > total_in) return bad("bad bind pairs");
    for (uint32_t i = 0; i < nbind; ++i) {
        TRY(in, c.number());
        TRY(out, c.number());
        if (in >= total_in || out >= total_out) return bad("bind pair out of range");
        for (const auto& bp : b.bindings)
            if (bp.packed == in || bp.unpacked == out) return bad("bind pair used twice");
        b.bindings.push_back({uint32_t(in), uint32_t(out)});
    }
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
            TRY(in, c.number());
            if (in >= total_in) return bad("packed stream out of range");
            for (auto x : b.inputs)
                if (x == in) return bad("packed stream used twice");
            for (const auto& bp : b.bindings)
                if (bp.packed == in) return bad("packed stream also bound");
            b.inputs.push_back(uint32_t(in));
        }
    }
    b.unpack_sizes.assign(total_out, 0);
    return b;
}

Result<void> unpack_info(Cursor& c, Streams& s) {
    TRY(type, c.number());
    if (type != id::Folder) return bad("missing folder list");
    TRY(n, c.count(3, "too many blocks"));
    TRY(external, c.byte());
    if (external != 0) return fail(Error::unsupported("external block list"));
    s.blocks.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        TRY(b, folder(c));
        s.blocks.push_back(std::move(b));
    }
    TRY(sizes_id, c.number());
    if (sizes_id != id::CodersUnpackSize) return bad("missing unpack sizes");
    for (auto& b : s.blocks)
        for (auto& size : b.unpack_sizes) {
            TRY(v, c.number());
            size = v;
        }
    for (;;) {
        TRY(t, c.number());
        if (t == id::End) break;
        if (t == id::Crc) {
            TRY(d, digests(c, n));
            for (uint32_t i = 0; i < n; ++i) s.blocks[i].crc = d[i];
        } else {
            CHECK(c.skip_data());
        }
    }
    return {};
}

Result<void> substreams_info(Cursor& c, Streams& s) {
    s.have_substreams = true;
    for (auto& b : s.blocks) b.entry_count = 1;
    TRY(first, c.number());
    uint64_t type = first;
    for (;;) {
        if (type == id::NumUnpackStream) {
            for (auto& b : s.blocks) {
                TRY(n, c.count(1, "too many entries in a block"));
                b.entry_count = n;
            }
        } else if (type == id::Crc || type == id::Size || type == id::End) {
            break;
        } else {
            CHECK(c.skip_data());
        }
        TRY(t, c.number());
        type = t;
    }
    uint64_t total = 0;
    for (const auto& b : s.blocks) total += b.entry_count;
    if (total > c.remaining() + s.blocks.size()) return bad("too many entries in blocks");
    s.sub_sizes.reserve(total);
    const bool have_sizes = type == id::Size;
    for (const auto& b : s.blocks) {
        if (b.entry_count == 0) continue;
        uint64_t sum = 0;
        for (uint32_t j = 1; j < b.entry_count; ++j) {
            if (!have_sizes) return bad("missing entry sizes");
            TRY(v, c.number());
            if (v > b.unpack_size() - sum) return bad("entry sizes exceed their block");
            sum += v;
            s.sub_sizes.push_back(v);
        }
        s.sub_sizes.push_back(b.unpack_size() - sum);
    }
    if (have_sizes) {
        TRY(t, c.number());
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
            TRY(d, digests(c, unknown));
            size_t k = 0, out = 0;
            for (const auto& b : s.blocks) {
                if (b.entry_count == 1 && b.crc) {
                    s.sub_crcs[out++] = b.crc;
                } else {
                    for (uint32_t j = 0; j < b.entry_count; ++j) s.sub_crcs[out++] = d[k++];
                }
            }
        } else {
            CHECK(c.skip_data());
        }
        TRY(t, c.number());
        type = t;
    }
    return {};
}

Result<Streams> streams_info(Cursor& c) {
    Streams s;
    for (;;) {
        TRY(type, c.number());
        if (type == id::End) break;
        if (type == id::PackInfo) {
            CHECK(pack_info(c, s));
        } else if (type == id::UnpackInfo) {
            CHECK(unpack_info(c, s));
        } else if (type == id::SubStreamsInfo) {
            CHECK(substreams_info(c, s));
        } else {
            return bad("unknown streams property");
        }
    }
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
        if (next + b.inputs.size() > s.pack_sizes.size()) return bad("blocks need more packed streams than stored");
        b.first_pack_stream = uint32_t(next);
        next += b.inputs.size();
    }
    return s;
}

Result<void> into_database(Streams& s, Database& db) {
    db.pack_sizes = std::move(s.pack_sizes);
    db.blocks = std::move(s.blocks);
    if (s.pack_pos > std::numeric_limits<uint64_t>::max() - SIGNATURE_HEADER_SIZE) return bad("pack position overflows");
    db.data_offset = SIGNATURE_HEADER_SIZE + s.pack_pos;
    uint64_t at = db.data_offset;
    db.pack_offsets.reserve(db.pack_sizes.size());
    for (uint64_t size : db.pack_sizes) {
        db.pack_offsets.push_back(at);
        if (size > std::numeric_limits<uint64_t>::max() - at) return bad("packed streams overflow");
        at += size;
    }
    return {};
}

// Windows attributes, times and names per entry.
Result<void> files_info(Cursor& c, Streams& s, Database& db, uint64_t memory_limit) {
    const uint64_t streams = s.sub_sizes.size();
    TRY(nfiles64, c.number());
    // Entries beyond the data streams must be flagged in the empty-stream vector, a bit each.
    if (nfiles64 > std::max<uint64_t>(streams, uint64_t(c.remaining()) * 8)) return bad("too many entries");
    if (nfiles64 > memory_limit / sizeof(Entry)) return fail(Error::memory_limit("entry list"));
    const size_t nfiles = size_t(nfiles64);
    db.entries.resize(nfiles);
    std::vector<bool> empty_stream(nfiles, false), empty_file, anti;
    size_t nempty = 0;
    for (;;) {
        TRY(type, c.number());
        if (type == id::End) break;
        TRY(size, c.number());
        TRY(body, c.bytes(size));
        Cursor p(body);
        switch (type) {
            case id::EmptyStream: {
                TRY(v, bit_vector(p, nfiles));
                empty_stream = std::move(v);
                nempty = size_t(std::count(empty_stream.begin(), empty_stream.end(), true));
                empty_file.assign(nempty, false);
                anti.assign(nempty, false);
                break;
            }
            case id::EmptyFile: {
                TRY(v, bit_vector(p, nempty));
                empty_file = std::move(v);
                break;
            }
            case id::Anti: {
                TRY(v, bit_vector(p, nempty));
                anti = std::move(v);
                break;
            }
            case id::Name: {
                TRY(external, p.byte());
                if (external != 0) return fail(Error::unsupported("external names"));
                TRY(raw, p.bytes(p.remaining()));
                size_t at = 0;
                for (auto& e : db.entries) {
                    size_t end = at;
                    while (end + 1 < raw.size() && (raw[end] | raw[end + 1]) != 0) end += 2;
                    if (end + 1 >= raw.size()) return bad("entry names end early");
                    e.name = utf16le_to_utf8(raw.subspan(at, end - at));
                    at = end + 2;
                }
                break;
            }
            case id::CTime: case id::ATime: case id::MTime: {
                TRY(defined, defined_vector(p, nfiles));
                TRY(external, p.byte());
                if (external != 0) return fail(Error::unsupported("external times"));
                for (size_t i = 0; i < nfiles; ++i) {
                    if (!defined[i]) continue;
                    TRY(t, p.u64());
                    auto& e = db.entries[i];
                    (type == id::CTime ? e.created : type == id::ATime ? e.accessed : e.modified) = t;
                }
                break;
            }
            case id::WinAttributes: {
                TRY(defined, defined_vector(p, nfiles));
                TRY(external, p.byte());
                if (external != 0) return fail(Error::unsupported("external attributes"));
                for (size_t i = 0; i < nfiles; ++i) {
                    if (!defined[i]) continue;
                    TRY(a, p.u32());
                    db.entries[i].attributes = a;
                }
                break;
            }
            default: break;  // start positions, padding and properties we do not show
        }
    }
    if (nfiles - nempty != streams) return bad("entry count does not match the data streams");
    // Data entries take the blocks' substreams in order; blocks without substreams hold none.
    db.entry_block.assign(nfiles, std::nullopt);
    size_t sub = 0, empty_index = 0;
    uint32_t block = 0;
    uint32_t left_in_block = 0;
    for (size_t i = 0; i < nfiles; ++i) {
        auto& e = db.entries[i];
        if (empty_stream[i]) {
            e.folder = !empty_file[empty_index];
            e.anti = anti[empty_index];
            ++empty_index;
            continue;
        }
        while (left_in_block == 0) {
            if (block >= db.blocks.size()) return bad("more data entries than blocks hold");
            if (db.blocks[block].entry_count > 0) {
                left_in_block = db.blocks[block].entry_count;
                db.blocks[block].first_entry = uint32_t(i);
                uint64_t packed = 0;
                for (size_t k = 0; k < db.blocks[block].inputs.size(); ++k)
                    packed += db.pack_sizes[db.blocks[block].first_pack_stream + k];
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
        if (--left_in_block == 0) ++block;
    }
    return {};
}

void mark_solid(Database& db) {
    db.solid = std::any_of(db.blocks.begin(), db.blocks.end(), [](const Block& b) { return b.entry_count >= 2; });
}

}  // namespace

Result<std::variant<Database, EncodedHeader>> parse_header(std::span<const uint8_t> header, uint64_t memory_limit) {
    Cursor c(header);
    TRY(kind, c.number());
    if (kind == id::EncodedHeader) {
        TRY(s, streams_info(c));
        EncodedHeader enc;
        CHECK(into_database(s, enc.streams));
        for (auto& b : enc.streams.blocks) b.entry_count = 0;
        return enc;
    }
    if (kind != id::Header) return bad("unknown header kind");
    Database db;
    Streams main;
    TRY(type0, c.number());
    uint64_t type = type0;
    if (type == id::ArchiveProperties) {
        for (;;) {
            TRY(t, c.number());
            if (t == id::End) break;
            CHECK(c.skip_data());
        }
        TRY(t, c.number());
        type = t;
    }
    if (type == id::AdditionalStreams) {
        CHECK(streams_info(c));  // not used by any writer we read; parsed so the rest lines up
        TRY(t, c.number());
        type = t;
    }
    if (type == id::MainStreams) {
        TRY(s, streams_info(c));
        main = std::move(s);
        TRY(t, c.number());
        type = t;
    }
    CHECK(into_database(main, db));
    if (type == id::FilesInfo) {
        CHECK(files_info(c, main, db, memory_limit));
        TRY(t, c.number());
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

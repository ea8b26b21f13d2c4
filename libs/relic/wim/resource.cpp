#include "relic/wim/resource.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "codecs/bytes.hpp"
#include "codecs/large_vector.hpp"
#include "codecs/try.hpp"
#include "relic/codec/wim_chunk.hpp"

namespace relic::wim {

namespace {

constexpr size_t HEADER_SIZE = 208;
constexpr size_t MIN_HEADER = 116;
constexpr size_t TABLE_ENTRY = 50;
constexpr uint64_t RESERVE_LIMIT = 64ull << 20;

std::atomic<uint64_t> chunks_decoded{0};

std::unexpected<Error> short_data() { return corrupt("unexpected end of data"); }

// Where a resource's stored bytes end, at most the largest u64.
uint64_t saturating_end(const StreamRecord& r) {
    return r.offset > UINT64_MAX - r.stored_size ? UINT64_MAX : r.offset + r.stored_size;
}

StreamRecord parse_resource_header(const uint8_t* p) {
    StreamRecord r;
    r.stored_size = codecs::le64(p) & 0x00FFFFFFFFFFFFFF;
    r.flags = p[7];
    r.offset = codecs::le64(p + 8);
    r.unpacked_size = codecs::le64(p + 16);
    return r;
}

std::string hex(uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return "0x" + s;
}

// Power of two between 4096 and 2^MAX_CHUNK_BITS: its log2.
std::optional<uint32_t> chunk_bits_of(uint64_t size) {
    if (size < 4096 || size > (uint64_t(1) << MAX_CHUNK_BITS) || !std::has_single_bit(size)) return std::nullopt;
    return uint32_t(std::countr_zero(size));
}

uint64_t chunk_count(uint64_t size, uint32_t bits) { return (size >> bits) + ((size & ((uint64_t(1) << bits) - 1)) != 0); }

// The chunks of one compressed resource: chunk i lies at base + offsets[i] up to base + offsets[i+1]
// and decodes to min(chunk size, total - i * chunk size) bytes.
struct ChunkLayout {
    SharedSource source;
    uint64_t base = 0;
    std::shared_ptr<const std::vector<uint64_t>> offsets;
    uint32_t method = 0;
    uint32_t bits = 15;
    uint64_t total = 0;
};

// Bytes whose old content is never kept: growing it skips zero-filling what is about to be
// overwritten, which for a solid chunk of up to 64 MiB costs as much as a pass over it. New room is
// put in huge pages where the system has them: faulting in a solid chunk page by page costs a
// fifth of its decoding.
class ScratchBuffer {
public:
    std::span<uint8_t> take(size_t size) {
        if (size > capacity_) {
            bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
            codecs::advise_huge_pages(bytes_.get(), size);
            capacity_ = size;
        }
        size_ = size;
        return {bytes_.get(), size};
    }
    void clear() { size_ = 0; }
    std::span<const uint8_t> bytes() const { return {bytes_.get(), size_}; }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
    size_t size_ = 0;
};

// Yields the decoded bytes of a run of chunks, one decoded chunk and one compressed input buffer
// held at a time; starts at chunk first, drops skip bytes of it and yields at most limit bytes.
class ChunkReader final : public codecs::io::Reader {
public:
    ChunkReader(ChunkLayout layout, uint64_t first, uint64_t limit)
        : layout_(std::move(layout)), next_(first), left_(limit) {}

    // Decodes the first chunk at once and drops skip bytes of it, so that its errors reach the opener.
    Result<void> skip_into_first(uint64_t skip) {
        if (skip == 0) return {};
        ZK_CHECK(load_next());
        at_ = size_t(std::min<uint64_t>(skip, decoded_.size()));
        return {};
    }

    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (out.empty() || left_ == 0) return size_t(0);
        if (at_ == decoded_.size()) {
            if (next_ + 1 >= layout_.offsets->size()) return size_t(0);
            if (auto loaded = load_next(); !loaded) return std::unexpected(loaded.error().into_io());
        }
        size_t n = std::min({out.size(), decoded_.size() - at_, size_t(std::min<uint64_t>(left_, SIZE_MAX))});
        std::memcpy(out.data(), decoded_.bytes().data() + at_, n);
        at_ += n;
        left_ -= n;
        return n;
    }

private:
    Result<void> load_next() {
        const auto& o = *layout_.offsets;
        if (next_ + 1 >= o.size()) return short_data();
        const uint64_t i = next_++;
        const uint64_t chunk_size = uint64_t(1) << layout_.bits;
        const uint64_t out_len = std::min(chunk_size, layout_.total - std::min(layout_.total, i * chunk_size));
        if (o[i + 1] < o[i]) return corrupt("bad WIM chunk table");
        const uint64_t in_len = o[i + 1] - o[i];
        // A writer keeps a chunk that does not shrink as it is, so a longer one is damage; refusing
        // it here keeps a forged length from sizing the input buffer.
        if (in_len > out_len) return corrupt("bad WIM chunk table");
        const uint64_t at = layout_.base + o[i];
        if (at < layout_.base || at > layout_.source.len() || layout_.source.len() - at < in_len) return short_data();
        // Nothing of a chunk that failed is ever handed out.
        decoded_.clear();
        at_ = 0;
        const auto input = input_.take(size_t(in_len));
        auto got = layout_.source.read_at(at, input);
        if (!got) return std::unexpected(Error::from_io(got.error()));
        if (*got < input.size()) return short_data();
        const auto decoded = decoded_.take(size_t(out_len));
        if (auto d = codec::decompress_wim_chunk(layout_.method, layout_.bits, input, decoded); !d) {
            decoded_.clear();
            return d;
        }
        chunks_decoded.fetch_add(1, std::memory_order_relaxed);
        return {};
    }

    ChunkLayout layout_;
    uint64_t next_;
    uint64_t left_;
    ScratchBuffer input_;
    ScratchBuffer decoded_;
    size_t at_ = 0;
};

ChunkLayout block_layout(const ResourceContext& context, const std::shared_ptr<const SolidBlock>& block) {
    // The offsets live in the block; aliasing keeps the block alive as long as the reader.
    return ChunkLayout{context.source, block->offset,
                       std::shared_ptr<const std::vector<uint64_t>>(block, &block->chunk_offsets), block->format,
                       block->chunk_bits, block->uncompressed_size};
}

// Reads a solid resource's header and chunk-size table; start is its place in the run.
Result<std::shared_ptr<const SolidBlock>> read_solid_block(const ResourceContext& context, const StreamRecord& entry,
                                                           uint64_t start) {
    ZK_TRY(head, context.source.read_exact_vec(entry.offset, 16));
    auto block = std::make_shared<SolidBlock>();
    block->uncompressed_size = codecs::le64(head.data());
    auto bits = chunk_bits_of(codecs::le32(head.data() + 8));
    if (!bits) return corrupt("bad WIM solid chunk size");
    block->chunk_bits = *bits;
    block->format = codecs::le32(head.data() + 12);
    const uint64_t n = chunk_count(block->uncompressed_size, *bits);
    // The table must lie in the file before it sizes anything.
    const uint64_t len = context.source.len();
    if ((len - entry.offset - 16) / 4 < n) return short_data();
    ZK_TRY(sizes, context.source.read_exact_vec(entry.offset + 16, n * 4));
    block->chunk_offsets.reserve(size_t(n + 1));
    uint64_t at = 16 + 4 * n;
    block->chunk_offsets.push_back(at);
    for (uint64_t k = 0; k < n; ++k) {
        at += codecs::le32(sizes.data() + 4 * k);
        block->chunk_offsets.push_back(at);
    }
    block->stored_size = entry.stored_size;
    block->offset = entry.offset;
    block->unpacked_marker = entry.unpacked_size;
    block->flags = entry.flags;
    block->start = start;
    return block;
}

// Walks one run of consecutive solid records: first the resources of this part, then the streams
// placed in the run's uncompressed space.
Result<void> assign_run(const ResourceContext& context, std::span<StreamRecord> run, StreamTable& table) {
    const size_t first_block = table.blocks.size();
    uint64_t end = 0;
    for (const auto& r : run) {
        if (r.unpacked_size != SOLID_RESOURCE_MARKER || r.part != context.part) continue;
        ZK_TRY(block, read_solid_block(context, r, end));
        end += block->uncompressed_size;
        table.blocks.push_back(std::move(block));
    }
    for (auto& r : run) {
        if (r.unpacked_size != 0) continue;
        for (size_t b = first_block; b < table.blocks.size(); ++b) {
            const auto& block = *table.blocks[b];
            if (r.offset >= block.start && r.offset - block.start < block.uncompressed_size) {
                r.solid_block = b;
                break;
            }
        }
    }
    return {};
}

}  // namespace

uint64_t decoded_chunk_count() { return chunks_decoded.load(std::memory_order_relaxed); }

Result<Header> check_header(const SharedSource& source) {
    auto raw_read = source.read_vec_up_to(0, HEADER_SIZE);
    if (!raw_read) return std::unexpected(Error::from_io(raw_read.error()));
    const auto& raw = *raw_read;
    static const uint8_t magic[8] = {'M', 'S', 'W', 'I', 'M', 0, 0, 0};
    if (raw.size() < MIN_HEADER || std::memcmp(raw.data(), magic, 8) != 0) return corrupt("not a WIM file");
    const uint32_t header_size = codecs::le32(&raw[8]);
    const uint32_t version = codecs::le32(&raw[12]);
    bool new_layout = true;
    if (version != 0xE00) {
        if (version < 0x10B00 || (version == 0x10B00 && header_size == 0x60))
            return std::unexpected(Error::unsupported("WIM version " + hex(version)));
        new_layout = version >= 0x10D00;
    }
    Header h;
    const uint32_t flags = codecs::le32(&raw[16]);
    if (flags & 0x2) {
        const uint32_t method_bits = flags & 0xFFFE0000;
        switch (method_bits) {
            case 0x20000: h.method = 1; break;
            case 0x40000: h.method = 2; break;
            case 0x80000: h.method = 3; break;
            case 0x200000: h.method = 1; break;
            default: return std::unexpected(Error::unsupported("WIM compression method"));
        }
    }
    const uint32_t chunk_size = codecs::le32(&raw[20]);
    if (chunk_size == 0) {
        h.chunk_bits = 15;
    } else {
        auto bits = chunk_bits_of(chunk_size);
        if (!bits) return corrupt("bad WIM chunk size");
        h.chunk_bits = *bits;
    }
    h.part = codecs::le16(&raw[40]);
    h.total_parts = codecs::le16(&raw[42]);
    if (new_layout && raw.size() < HEADER_SIZE) return corrupt("short WIM header");
    if (new_layout) {
        h.image_count = codecs::le32(&raw[44]);
        for (size_t at : {size_t(72), size_t(96), size_t(124)}) {
            const StreamRecord r = parse_resource_header(&raw[at]);
            if (r.stored_size != 0) h.resources_end = std::max(h.resources_end, saturating_end(r));
        }
    }
    h.stream_table = parse_resource_header(&raw[new_layout ? 48 : 44]);
    h.stream_table.part = h.part;
    h.resources_end = std::max(h.resources_end, saturating_end(h.stream_table));
    return h;
}

Result<StreamTable> read_stream_table(const ResourceContext& context, const StreamRecord& table_record) {
    ZK_TRY(bytes, read_resource(context, table_record));
    StreamTable table;
    for (size_t at = 0; bytes.size() - at >= TABLE_ENTRY; at += TABLE_ENTRY) {
        const uint8_t* p = bytes.data() + at;
        StreamRecord r = parse_resource_header(p);
        r.part = codecs::le16(p + 24);
        const uint32_t refcount = codecs::le32(p + 26);
        std::memcpy(r.sha1.data(), p + 30, r.sha1.size());
        if (r.flags & FLAG_METADATA) {
            if (r.part == 1 && refcount != 0) table.metadata.push_back(r);
            continue;
        }
        table.streams.push_back(r);
    }
    std::span<StreamRecord> all(table.streams);
    for (size_t i = 0; i < all.size();) {
        if (!(all[i].flags & FLAG_SOLID)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < all.size() && (all[j].flags & FLAG_SOLID)) ++j;
        ZK_CHECK(assign_run(context, all.subspan(i, j - i), table));
        i = j;
    }
    return table;
}

Result<OpenedResource> open_resource(const ResourceContext& context, const StreamRecord& record) {
    if (record.part != context.part)
        return std::unexpected(Error::unsupported("stream stored in split WIM part " + std::to_string(record.part)));
    if (record.flags & FLAG_SOLID) {
        if (!record.solid_block || *record.solid_block >= context.blocks.size())
            return corrupt("WIM solid stream without block");
        const auto& block = context.blocks[*record.solid_block];
        const uint64_t r = record.offset - block->start;
        auto reader = std::make_unique<ChunkReader>(block_layout(context, block), r >> block->chunk_bits,
                                                    record.stored_size);
        ZK_CHECK(reader->skip_into_first(r & ((uint64_t(1) << block->chunk_bits) - 1)));
        return OpenedResource{std::move(reader), record.stored_size};
    }
    if (record.flags & FLAG_COMPRESSED) {
        const uint64_t n = chunk_count(record.unpacked_size, context.chunk_bits);
        const uint64_t width = record.unpacked_size >= (uint64_t(1) << 32) ? 8 : 4;
        const uint64_t entries = n > 0 ? n - 1 : 0;
        // n is at most 2^52 here (chunks are at least 4 KiB), so the product cannot overflow.
        const uint64_t table_size = entries * width;
        if (record.stored_size < table_size) return corrupt("bad WIM chunk table");
        const uint64_t len = context.source.len();
        if (record.offset > len || len - record.offset < table_size) return short_data();
        ZK_TRY(raw, context.source.read_exact_vec(record.offset, table_size));
        auto offsets = std::make_shared<std::vector<uint64_t>>();
        offsets->reserve(size_t(n + 1));
        offsets->push_back(0);
        for (uint64_t k = 0; k < entries; ++k)
            offsets->push_back(width == 8 ? codecs::le64(raw.data() + 8 * k) : codecs::le32(raw.data() + 4 * k));
        offsets->push_back(record.stored_size - table_size);
        if (n == 0) offsets->pop_back();
        ChunkLayout layout{context.source, record.offset + table_size, std::move(offsets), context.method,
                           context.chunk_bits, record.unpacked_size};
        return OpenedResource{std::make_unique<ChunkReader>(std::move(layout), 0, record.unpacked_size),
                              record.unpacked_size};
    }
    if (record.stored_size != record.unpacked_size) return corrupt("bad WIM stored resource");
    return OpenedResource{std::make_unique<SharedSource>(context.source.window(record.offset, record.stored_size)),
                          record.stored_size};
}

Result<std::vector<uint8_t>> read_resource(const ResourceContext& context, const StreamRecord& record) {
    ZK_TRY(opened, open_resource(context, record));
    if (opened.size > WHOLE_RESOURCE_LIMIT) return std::unexpected(Error::unsupported("WIM metadata too large"));
    // The size is only a claim: reserve a bounded part of it and grow as the bytes really come.
    std::vector<uint8_t> out(size_t(std::clamp<uint64_t>(opened.size, 1, RESERVE_LIMIT)));
    size_t filled = 0;
    for (;;) {
        if (filled == out.size()) {
            if (filled >= opened.size) break;
            out.resize(size_t(std::min<uint64_t>(opened.size, uint64_t(filled) * 2)));
        }
        auto n = opened.reader->read(std::span<uint8_t>(out).subspan(filled));
        if (!n) {
            if (n.error().kind() == codecs::io::IoKind::Interrupted) continue;
            return std::unexpected(Error::from_io(n.error()));
        }
        if (*n == 0) break;
        filled += *n;
    }
    out.resize(filled);
    return out;
}

Result<std::unique_ptr<codecs::io::Reader>> open_block(const ResourceContext& context, size_t block) {
    if (block >= context.blocks.size()) return corrupt("WIM solid stream without block");
    const auto& b = context.blocks[block];
    return std::make_unique<ChunkReader>(block_layout(context, b), 0, b->uncompressed_size);
}

HashIndex index_streams(std::span<const StreamRecord> streams) {
    HashIndex index;
    static const Sha1 zero{};
    for (size_t i = 0; i < streams.size(); ++i) {
        const auto& r = streams[i];
        if (r.sha1 == zero || ((r.flags & FLAG_SOLID) && r.unpacked_size == SOLID_RESOURCE_MARKER)) continue;
        index[r.sha1] = i;
    }
    return index;
}

std::optional<size_t> lookup_hash(const HashIndex& index, const Sha1& sha1) {
    static const Sha1 zero{};
    if (sha1 == zero) return std::nullopt;
    auto it = index.find(sha1);
    if (it == index.end()) return std::nullopt;
    return it->second;
}

}  // namespace relic::wim

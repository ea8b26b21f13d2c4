// QCOW versions 1 to 3: an L1 table of L2 table offsets, L2 tables of cluster offsets, clusters
// stored plain or compressed (raw Deflate, or zstd for version 3 images that say so). L2 tables are
// kept in a cache bounded by bytes; the last compressed cluster decoded is kept for sequential reads.
#include <cstring>
#include <optional>
#include <string>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "relic/vdisk/byte_cache.hpp"
#include "relic/vdisk/disk_reader.hpp"
#include "relic/vdisk/open.hpp"
#include "relic/vdisk/stream_decode.hpp"

namespace relic::vdisk::qcow {

namespace {

constexpr uint32_t MAX_L1 = 0x1000000;
constexpr uint64_t L2_CACHE_BYTES = 32u << 20;

struct Geometry {
    uint32_t version = 0;
    uint32_t cluster_bits = 0;
    uint32_t l2_bits = 0;
    uint64_t size = 0;
    bool zstd = false;
};

uint64_t low_bits(uint64_t v, uint32_t bits) { return bits >= 64 ? v : v & ((uint64_t(1) << bits) - 1); }

class QcowDisk final : public DiskReader {
public:
    QcowDisk(SharedSource image, const Geometry& g, std::vector<uint64_t> l1)
        : DiskReader(g.size), image_(std::move(image)), g_(g), l1_(std::move(l1)) {}

private:
    Result<size_t> read_piece(uint64_t pos, std::span<uint8_t> out) override {
        const uint64_t cluster_bytes = uint64_t(1) << g_.cluster_bits;
        const uint64_t within = pos & (cluster_bytes - 1);
        const size_t n = piece_in_block(pos, cluster_bytes, out.size());
        ZK_TRY(found, l2_entry(pos >> g_.cluster_bits));
        if (!found) return zeros(out, n);
        const uint64_t entry = *found;
        if (!compressed(entry)) {
            if (reads_as_zeros(entry)) return zeros(out, n);
            const uint64_t host = plain_host(entry);
            if (host > UINT64_MAX - within) return std::unexpected(Error::corrupt("unexpected end of data"));
            ZK_CHECK(read_stored(image_, host + within, out.first(n)));
            return n;
        }
        uint64_t host = 0, stored_len = 0;
        if (g_.version == 1) {
            const uint32_t y = 63 - g_.cluster_bits;
            host = low_bits(entry, y);
            stored_len = low_bits(entry >> y, g_.cluster_bits);
        } else {
            const uint32_t x = 70 - g_.cluster_bits;
            host = low_bits(entry, x);
            const uint64_t extra = low_bits(entry >> x, g_.cluster_bits - 8);
            stored_len = (extra + 1) * 512 - host % 512;
        }
        if (!cached_valid_ || cached_host_ != host) {
            auto stored = image_.read_vec_up_to(host, stored_len);
            if (!stored) return std::unexpected(Error::from_io(stored.error()));
            // The decoder writes every byte it counts; the rest of the cluster reads as zeros.
            decoding_.resize(size_t(cluster_bytes));
            ZK_TRY(got, decode_stream(g_.zstd ? StreamKind::Zstd : StreamKind::RawDeflate, *stored, decoding_,
                                      "bad compressed QCOW cluster"));
            std::memset(decoding_.data() + got, 0, decoding_.size() - got);
            std::swap(cached_, decoding_);
            cached_valid_ = true;
            cached_host_ = host;
        }
        std::memcpy(out.data(), cached_.data() + within, n);
        return n;
    }

    // An L1 entry without a table leaves its whole span of clusters unallocated; so does an L2 entry
    // that reads as zeros, for its cluster.
    Piece piece_at(uint64_t pos) override {
        const uint64_t c = pos >> g_.cluster_bits;
        const uint64_t i = c >> g_.l2_bits;
        if (i >= l1_.size() || l2_offset(i) == 0) return block_piece(pos, uint64_t(1) << (g_.cluster_bits + g_.l2_bits), true);
        auto entry = l2_entry(c);
        const bool unallocated = entry && (!*entry || (!compressed(**entry) && reads_as_zeros(**entry)));
        return block_piece(pos, uint64_t(1) << g_.cluster_bits, unallocated);
    }

    uint64_t l2_offset(uint64_t i) const {
        return g_.version == 1 ? l1_[size_t(i)] : low_bits(l1_[size_t(i)], 56) & ~uint64_t(511);
    }

    // The L2 entry of cluster c; none where no L2 table covers it.
    Result<std::optional<uint64_t>> l2_entry(uint64_t c) {
        const uint64_t i = c >> g_.l2_bits;
        const uint64_t table_at = i < l1_.size() ? l2_offset(i) : 0;
        if (table_at == 0) return std::optional<uint64_t>();
        const std::vector<uint64_t>* table = l2_.find(table_at);
        if (!table) {
            const uint64_t entries = uint64_t(1) << g_.l2_bits;
            ZK_TRY(bytes, image_.read_exact_vec(table_at, entries * 8));
            table = &l2_.insert(table_at, read_l1_table(bytes), entries * 8);
        }
        return std::optional<uint64_t>((*table)[size_t(low_bits(c, g_.l2_bits))]);
    }

    bool compressed(uint64_t entry) const {
        return g_.version == 1 ? (entry >> 63) != 0 : ((entry >> 62) & 1) != 0;
    }
    uint64_t plain_host(uint64_t entry) const { return g_.version == 1 ? entry : low_bits(entry, 56) & ~uint64_t(511); }
    // A plain entry without a host cluster, or with the zero flag of versions 2 and 3.
    bool reads_as_zeros(uint64_t entry) const { return plain_host(entry) == 0 || (g_.version != 1 && (entry & 1)); }

    static Result<size_t> zeros(std::span<uint8_t> out, size_t n) {
        std::memset(out.data(), 0, n);
        return n;
    }

    SharedSource image_;
    Geometry g_;
    std::vector<uint64_t> l1_;
    ByteCache<std::vector<uint64_t>> l2_{L2_CACHE_BYTES};
    // The last compressed cluster decoded, and the buffer the next one is decoded into (swapped in
    // on success): both kept, so that a disk of compressed clusters allocates them once.
    std::vector<uint8_t> cached_;
    std::vector<uint8_t> decoding_;
    bool cached_valid_ = false;
    uint64_t cached_host_ = 0;
};

}  // namespace

std::vector<uint64_t> read_l1_table(std::span<const uint8_t> bytes) {
    std::vector<uint64_t> table(bytes.size() / 8);
    for (size_t i = 0; i < table.size(); ++i) table[i] = codecs::be64(bytes.data() + 8 * i);
    return table;
}

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    const uint64_t len = source.len();
    ZK_TRY(h, source.read_exact_vec(0, std::min<uint64_t>(len, 104)));
    static constexpr uint8_t MAGIC[4] = {0x51, 0x46, 0x49, 0xFB};
    if (h.size() < 48 || std::memcmp(h.data(), MAGIC, 4) != 0) return std::unexpected(Error::corrupt("not a QCOW image"));
    Geometry g;
    g.version = codecs::be32(h.data() + 4);
    g.size = codecs::be64(h.data() + 24);
    uint64_t l1_count = 0;
    uint32_t encryption = 0;
    if (g.version == 2 || g.version == 3) {
        g.cluster_bits = codecs::be32(h.data() + 20);
        if (g.cluster_bits < 9 || g.cluster_bits > 24) return std::unexpected(Error::corrupt("bad QCOW cluster size"));
        g.l2_bits = g.cluster_bits - 3;
        encryption = codecs::be32(h.data() + 32);
        l1_count = codecs::be32(h.data() + 36);
        if (g.version == 3 && h.size() >= 104 && codecs::be32(h.data() + 100) >= 105) {
            ZK_TRY(longer, source.read_exact_vec(0, 105));
            g.zstd = longer[104] == 1;
        }
    } else if (g.version == 1) {
        g.cluster_bits = h[32];
        g.l2_bits = h[33];
        if (g.cluster_bits < 9 || g.cluster_bits > 24 || g.l2_bits < 6 || g.l2_bits > 24)
            return std::unexpected(Error::corrupt("bad QCOW geometry"));
        encryption = codecs::be32(h.data() + 36);
        const uint32_t shift = g.cluster_bits + g.l2_bits;
        l1_count = (g.size >> shift) + (low_bits(g.size, shift) ? 1 : 0);
    } else {
        return std::unexpected(Error::unsupported("QCOW version " + std::to_string(g.version)));
    }
    if (encryption != 0) return std::unexpected(Error::unsupported("encrypted QCOW"));
    if (codecs::be64(h.data() + 8) != 0) return std::unexpected(Error::unsupported("QCOW with a backing file"));
    if (l1_count > MAX_L1) return std::unexpected(Error::corrupt("QCOW L1 table too large"));
    // Each L1 entry maps 2^(cluster bits + L2 bits) bytes: a disk larger than the table can map is
    // damage, and reading it would walk the unmapped rest as zeros.
    const uint32_t l1_shift = g.cluster_bits + g.l2_bits;
    if (l1_shift < 64 && (g.size >> l1_shift) + (low_bits(g.size, l1_shift) ? 1 : 0) > l1_count)
        return std::unexpected(Error::corrupt("QCOW virtual size beyond its L1 table"));
    ZK_TRY(l1_bytes, source.read_exact_vec(codecs::be64(h.data() + 40), l1_count * 8));
    return open_disk("QCOW", std::make_unique<QcowDisk>(source, g, read_l1_table(l1_bytes)), len);
}

}  // namespace relic::vdisk::qcow

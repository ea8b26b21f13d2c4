#include "relic/ntfs/compressed.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "codecs/try.hpp"
#include "relic/codec/lznt1.hpp"

namespace relic::ntfs {

namespace {

constexpr uint64_t UNIT_CLUSTERS = 16;
constexpr uint32_t MAX_CLUSTER_SIZE = 4096;

struct ClusterRun {
    bool allocated;
    uint64_t position;
    uint64_t clusters;
};

std::unexpected<Error> unexpected_end() { return std::unexpected(Error::corrupt("unexpected end of data")); }

// Appends `bytes` bytes of the volume from `position` to raw.
Result<void> append_from_volume(const SharedSource& volume, uint64_t position, uint64_t bytes,
                                std::vector<uint8_t>& raw) {
    size_t old = raw.size();
    raw.resize(old + size_t(bytes));
    auto got = volume.read_at(position, std::span(raw).subspan(old));
    if (!got) return std::unexpected(Error::from_io(got.error()));
    if (*got != bytes) return unexpected_end();
    return {};
}

}  // namespace

Result<void> read_compressed(const SharedSource& volume, std::span<const DataRun> runs, uint32_t cluster_size,
                             uint64_t data_size, util::ProgressWriter& out) {
    if (cluster_size == 0 || (cluster_size & (cluster_size - 1)) != 0 || cluster_size > MAX_CLUSTER_SIZE) {
        return std::unexpected(Error::unsupported("LZNT1 cluster size " + std::to_string(cluster_size)));
    }
    const uint64_t unit_size = UNIT_CLUSTERS * cluster_size;

    std::vector<ClusterRun> clusters;
    for (const auto& r : runs) {
        uint64_t n = r.length / cluster_size;
        if (n != 0) clusters.push_back({r.allocated != 0, r.position, n});
    }

    std::vector<uint8_t> raw, decoded;
    raw.reserve(size_t(unit_size));
    const std::vector<uint8_t> zeros(size_t(unit_size), 0);
    size_t run = 0;
    uint64_t used_in_run = 0;
    uint64_t written = 0;
    while (written < data_size) {
        raw.clear();
        uint64_t allocated = 0;
        for (uint64_t need = UNIT_CLUSTERS; need > 0 && run < clusters.size();) {
            const ClusterRun& r = clusters[run];
            uint64_t take = std::min(need, r.clusters - used_in_run);
            if (r.allocated) {
                if (r.position > std::numeric_limits<uint64_t>::max() - used_in_run * cluster_size) {
                    return unexpected_end();
                }
                ZK_CHECK(append_from_volume(volume, r.position + used_in_run * cluster_size, take * cluster_size, raw));
                allocated += take;
            }
            need -= take;
            used_in_run += take;
            if (used_in_run == r.clusters) {
                ++run;
                used_in_run = 0;
            }
        }

        std::span<const uint8_t> unit;
        if (allocated == UNIT_CLUSTERS) {
            unit = raw;
        } else if (allocated == 0) {
            unit = zeros;
        } else {
            ZK_CHECK(codec::lznt1::decompress_into(raw, size_t(unit_size), decoded));
            unit = decoded;
        }
        uint64_t n = std::min(unit_size, data_size - written);
        auto w = out.write(unit.first(size_t(n)));
        if (!w) return std::unexpected(Error::from_io(w.error()));
        written += n;
    }
    return {};
}

}  // namespace relic::ntfs

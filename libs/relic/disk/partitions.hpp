// The partition maps of a whole disk: the Apple partition map, the MBR with the logical partitions
// of its extended partition, and the GPT. Each gives byte ranges of the disk, cut to its length.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "relic/source.hpp"

namespace relic::disk {

struct Partition {
    uint64_t offset = 0;  // from the start of the source the map was read from
    uint64_t length = 0;  // offset + length never exceeds the source length
    bool cut = false;     // the map gives it bytes past the end of the source
    bool operator==(const Partition&) const = default;
};

// The partition the map gives, cut to the source's length.
inline Partition partition_within(uint64_t offset, uint64_t length, uint64_t source_length) {
    const uint64_t at = offset < source_length ? offset : source_length;
    const uint64_t room = source_length - at;
    return Partition{at, length < room ? length : room, offset > source_length || length > room};
}

// In map order; partition number i is the position here, not the map's slot number.
using PartitionList = std::vector<Partition>;

struct MbrScan {
    enum class Kind : uint8_t { NoMbr, Partitions, Protective };
    Kind kind = Kind::NoMbr;
    PartitionList partitions;  // empty unless kind is Partitions
};

// Logical partitions followed in one extended partition before the chain counts as damaged.
inline constexpr size_t MAX_LOGICAL_PARTITIONS = 128;
// Larger GPT arrays are refused rather than read.
inline constexpr uint32_t MAX_GPT_ENTRIES = 65536;

// Apple map, then MBR, then GPT; nothing when none is there.
Result<std::optional<PartitionList>> read_partition_map(const SharedSource& source);
Result<MbrScan> read_mbr(const SharedSource& source);
// Nothing when neither 512 nor 4096 holds "EFI PART".
Result<std::optional<PartitionList>> read_gpt(const SharedSource& source);

}  // namespace relic::disk

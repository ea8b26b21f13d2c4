// Compressed NTFS streams: units of 16 clusters read from the volume, stored when all their
// clusters are allocated, zeros when none are, LZNT1 otherwise. The NTFS reader calls
// read_compressed for every non-resident stream marked compressed.
#pragma once

#include <cstdint>
#include <span>

#include "relic/error.hpp"
#include "relic/source.hpp"
#include "relic/util/writers.hpp"

namespace relic::ntfs {

// One run of a stream's data, in stream order.
struct DataRun {
    uint64_t allocated;  // 0: a sparse run with no place on the volume
    uint64_t position;   // byte position on the volume
    uint64_t length;     // bytes
};

// Writes exactly data_size bytes of the stream to out. Clusters past the end of the runs are
// sparse. Unsupported "LZNT1 cluster size {}" unless the cluster size is a power of two of at most
// 4 KiB (NTFS compresses nothing else), before anything is read; Corrupt "unexpected end of data"
// when the volume holds less than the runs say; Cancelled when the progress says stop; sink and
// volume errors as relic::Error::from_io gives them.
Result<void> read_compressed(const SharedSource& volume, std::span<const DataRun> runs, uint32_t cluster_size,
                             uint64_t data_size, util::ProgressWriter& out);

}  // namespace relic::ntfs

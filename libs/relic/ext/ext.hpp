// ext2, ext3 and ext4 file systems, listed and read on the "relic-ext" worker thread.
#pragma once

#include "relic/disk/fs_worker.hpp"
#include "relic/source.hpp"

namespace relic::ext {

// The opener the worker runs: loads the file system (replaying a pending journal in memory), lists
// it and keeps it for extraction.
Result<disk::OpenedFs> open_volume(SharedSource source);

}  // namespace relic::ext

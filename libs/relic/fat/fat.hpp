// FAT12, FAT16 and FAT32 volumes, listed and read on the "relic-fat" worker thread.
#pragma once

#include "codecs/io.hpp"
#include "relic/disk/fs_worker.hpp"
#include "relic/source.hpp"

namespace relic::fat {

// Invalid input or data is Corrupt "bad FAT filesystem"; every other error as Error::from_io.
Error map_io_error(const codecs::io::IoError& e);

// The opener the worker runs: lists the volume and keeps it for extraction.
Result<disk::OpenedFs> open_volume(SharedSource source);

}  // namespace relic::fat

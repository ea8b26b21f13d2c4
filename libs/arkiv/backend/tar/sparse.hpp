// Sparse tar files: the map of data segments and a reader that expands the stored segments into the
// whole content, producing zeros for the holes as it goes (nothing is held in memory).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codecs/io.hpp"

namespace arkiv::backend::tar {

struct SparseSegment {
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct SparseLayout {
    std::vector<SparseSegment> map;
    // PAX sparse 1.0 stores the map as decimal lines at the start of the data, padded to a block.
    bool map_in_data = false;
    uint64_t real_size = 0;
};

// Segments in ascending, non-overlapping order, inside the real size, whose lengths fit in the stored
// bytes; anything else is InvalidData.
codecs::io::IoResult<void> check_sparse_map(std::span<const SparseSegment> map, uint64_t real_size,
                                            uint64_t stored_size);

// Reads the whole content of a sparse file from its stored bytes (stored_size of them, read from
// stored, which outlives the reader).
std::unique_ptr<codecs::io::Reader> expand_sparse(codecs::io::Reader& stored, uint64_t stored_size,
                                                  SparseLayout layout);

}  // namespace arkiv::backend::tar

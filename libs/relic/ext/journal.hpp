// Replaying a pending jbd2 journal in memory: the blocks its committed transactions rewrite, as
// they stand after the replay, for the image reader to lay over the image. Nothing is written.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "relic/error.hpp"
#include "relic/ext/image_reader.hpp"

namespace relic::ext {

// Reads block n of the journal (0 is its superblock) into the buffer, one file-system block.
using JournalBlockReader = std::function<Result<void>(uint64_t n, std::span<uint8_t> out)>;

// The replayed blocks of a journal of journal_blocks blocks; empty when nothing is pending. A
// journal with fast commits, unknown features or a damaged superblock is refused with an
// Unsupported "ext: ..." error, as is a committed block whose checksum does not match.
Result<BlockOverlay> replay_journal(const JournalBlockReader& read, uint32_t block_size, uint64_t journal_blocks);

}  // namespace relic::ext

// The bytes libext2fs reads an ext image through: the image's shared source, with the blocks a
// pending journal rewrites laid over it in memory, reached by libext2fs through an io_manager of ours.
#pragma once

#include <ext2fs/ext2fs.h>

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "relic/source.hpp"

namespace relic::ext {

// File-system block number to the block's bytes after the journal's replay.
using BlockOverlay = std::unordered_map<uint64_t, std::vector<uint8_t>>;

class ImageReader {
public:
    explicit ImageReader(SharedSource source) : source_(std::move(source)) {}

    // Fills the whole buffer from the image at that byte position, replayed blocks laid over it.
    // A read past the image's end is EXT2_ET_SHORT_READ; an I/O error of the source EIO. The text
    // of the last failure is kept for describe().
    errcode_t read(uint64_t position, std::span<uint8_t> out);

    // Replayed blocks of this size from now on.
    void set_overlay(BlockOverlay overlay, uint32_t block_size);

    // The text for an error libext2fs reports: the source's own words when the code is the one
    // this reader gave last, else libext2fs's message.
    std::string describe(errcode_t code) const;
    // The error a libext2fs code stands for, "ext: " and describe(code) as its text: Unsupported for
    // the features and operations the library refuses, Corrupt for everything else, which is a
    // damaged or cut image.
    Error error(errcode_t code) const;

    uint64_t length() const { return source_.len(); }

    // The io_manager whose channels read through the ImageReader named by channel_name().
    static io_manager manager();
    std::string channel_name() const;

private:
    SharedSource source_;
    BlockOverlay overlay_;
    uint32_t overlay_block_ = 0;
    errcode_t last_code_ = 0;
    std::string last_text_;
};

}  // namespace relic::ext

// An ext2/3/4 file system opened read-only through libext2fs over an ImageReader, with a pending
// journal replayed in memory first. Everything here lives on the "relic-ext" worker thread.
#pragma once

#include <ext2fs/ext2fs.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "codecs/io.hpp"
#include "relic/error.hpp"
#include "relic/ext/image_reader.hpp"

namespace relic::ext {

class Volume {
public:
    // Loads the file system; its errors are Unsupported "ext: {}".
    static Result<std::unique_ptr<Volume>> open(SharedSource source);
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // Unsupported "ext: " and the description of a libext2fs error.
    Error error(errcode_t code) const;

    // The superblock's 16-byte volume name, cut at its first zero byte.
    std::span<const uint8_t> volume_name() const;
    uint64_t image_length() const { return reader_->length(); }

    Result<ext2_inode_large> read_inode(ext2_ino_t number) const;

    // Each directory slot in storage order: the raw name bytes and the inode number, 0 for an unused
    // slot (so that a directory of empty blocks still costs its caller one call per block). The
    // visitor answers false to stop.
    using DirentVisitor = std::function<bool(std::span<const uint8_t> name, ext2_ino_t inode)>;
    Result<void> for_each_dirent(ext2_ino_t directory, const DirentVisitor& visit) const;

    // The bytes a symbolic link points at.
    Result<std::string> link_target(ext2_ino_t number, const ext2_inode_large& inode) const;

    // The contents of a regular file; errors come out of its reads already as relic errors
    // (carried by Error::into_io).
    Result<std::unique_ptr<codecs::io::Reader>> open_file(ext2_ino_t number, const ext2_inode_large& inode) const;

private:
    Volume(std::unique_ptr<ImageReader> reader, ext2_filsys fs) : reader_(std::move(reader)), fs_(fs) {}
    Result<void> replay_pending_journal(const std::string& name);

    std::unique_ptr<ImageReader> reader_;
    ext2_filsys fs_;
};

// The modification time of an inode: seconds with the epoch bits of large inodes, nanoseconds
// capped at 999,999,999.
struct InodeTime {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
};
InodeTime modification_time(const ext2_inode_large& inode);

}  // namespace relic::ext

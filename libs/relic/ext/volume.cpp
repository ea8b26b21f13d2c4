/*
 * Opens an ext image with libext2fs and serves its inodes, directory entries, link targets and
 * file contents. Volume::open makes the ImageReader, opens the library on it and, if the journal
 * needs recovery, replays it in memory and opens the library again over the result. open_file then
 * picks one of two readers: ExtentReader follows the extent tree and reads the image directly,
 * while LibraryFileReader leaves the mapping to libext2fs. Both hold a reference to the Volume and
 * a library handle that depends on it, so they must be gone before the Volume is.
 */
#include "relic/ext/volume.hpp"

#include <ext2fs/ext2_err.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "codecs/try.hpp"
#include "relic/ext/journal.hpp"

namespace relic::ext {

namespace {

// There is no read-write flag here, which matters because channel_open refuses one.
constexpr int OPEN_FLAGS = EXT2_FLAG_64BITS | EXT2_FLAG_SKIP_MMP;
// Link targets longer than this are not links but damage.
constexpr uint64_t MAX_LINK_TARGET = 65536;
constexpr uint32_t MAX_NANOSECONDS = 999'999'999;

// libext2fs takes the short inode type and a non-const pointer, even for calls that only read. The
// large inode begins with the same fields, so the pointer fits both.
ext2_inode* small(const ext2_inode_large& inode) {
    return reinterpret_cast<ext2_inode*>(const_cast<ext2_inode_large*>(&inode));
}

// Extent-mapped file data read a whole extent at a time; holes and unwritten extents read as zeros.
class ExtentReader final : public codecs::io::Reader {
public:
    // Takes over the handle, which the destructor frees. Copying is deleted so that it cannot be
    // freed twice.
    ExtentReader(const Volume& volume, ImageReader& image, ext2_extent_handle_t handle, uint64_t size, uint32_t block_size)
        : volume_(volume), image_(image), handle_(handle), size_(size), block_(block_size) {}
    ~ExtentReader() override { ext2fs_extent_free(handle_); }
    ExtentReader(const ExtentReader&) = delete;
    ExtentReader& operator=(const ExtentReader&) = delete;

    // Each call serves bytes from a single extent or hole, so it may return less than asked for; 0
    // means the end of the file or an empty buffer.
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        if (pos_ >= size_ || out.empty()) return size_t(0);
        const size_t want = size_t(std::min<uint64_t>(out.size(), size_ - pos_));
        const uint64_t block = pos_ / block_;
        // Skips extents that end at or before the wanted block. The position only grows, so the
        // walk never has to go back.
        while (!exhausted_ && (!current_ || current_->e_lblk + uint64_t(current_->e_len) <= block)) {
            if (auto next = advance(); !next) return std::unexpected(next.error().into_io());
        }
        size_t n = want;
        // With 4096-byte blocks, position 4096 and the next extent starting at block 3, the hole
        // ends at byte 12288, so at most 8192 zeros are given.
        if (!current_ || block < current_->e_lblk) {
            // A hole up to the next extent, or to the end of the file.
            if (current_) n = size_t(std::min<uint64_t>(n, current_->e_lblk * block_ - pos_));
            std::fill_n(out.begin(), n, uint8_t(0));
        } else {
            const uint64_t extent_end = (current_->e_lblk + uint64_t(current_->e_len)) * block_;
            n = size_t(std::min<uint64_t>(n, extent_end - pos_));
            if (current_->e_flags & EXT2_EXTENT_FLAGS_UNINIT) {
                std::fill_n(out.begin(), n, uint8_t(0));
            } else {
                // An extent is contiguous in the image, so one read can span many blocks. If
                // logical block 10 maps to 500 with 4096-byte blocks, file position 45156 is byte
                // 100 of block 11 and is read at 501 * 4096 + 100 = 2052196.
                const uint64_t at = (current_->e_pblk + (block - current_->e_lblk)) * block_ + pos_ % block_;
                if (errcode_t e = image_.read(at, out.first(n))) return std::unexpected(volume_.error(e).into_io());
            }
        }
        pos_ += n;
        return n;
    }

private:
    Result<void> advance() {
        ext2fs_extent extent;
        for (;;) {
            // The first call starts at the root and later ones move from leaf to leaf. If the root
            // entry is an index and not a leaf, the loop simply goes on.
            const errcode_t e = ext2fs_extent_get(handle_, started_ ? EXT2_EXTENT_NEXT_LEAF : EXT2_EXTENT_ROOT, &extent);
            started_ = true;
            if (e == EXT2_ET_EXTENT_NO_NEXT || e == EXT2_ET_NO_CURRENT_NODE) {
                exhausted_ = true;
                // With no current extent, read() treats the rest of the file, up to its size, as a
                // hole.
                current_.reset();
                return {};
            }
            if (e) return std::unexpected(volume_.error(e));
            if (extent.e_flags & EXT2_EXTENT_FLAGS_LEAF) break;
        }
        // Extents come in logical order; one that starts before the last ends is damage, and
        // refusing it keeps a looping tree from being walked without end.
        if (current_ && extent.e_lblk < current_->e_lblk + uint64_t(current_->e_len))
            return std::unexpected(Error::corrupt("ext: extents out of order"));
        current_ = extent;
        return {};
    }

    const Volume& volume_;
    ImageReader& image_;
    ext2_extent_handle_t handle_;
    uint64_t size_;
    uint32_t block_;
    uint64_t pos_ = 0;
    std::optional<ext2fs_extent> current_;
    bool started_ = false;
    bool exhausted_ = false;
};

// Files libext2fs maps itself: block maps and inline data. Reads stop at the inode's size, which
// libext2fs does not do for inline data (it hands out the whole inline area).
class LibraryFileReader final : public codecs::io::Reader {
public:
    // Takes over the open file, which the destructor closes.
    LibraryFileReader(const Volume& volume, ext2_file_t file, uint64_t size) : volume_(volume), file_(file), left_(size) {}
    ~LibraryFileReader() override { ext2fs_file_close(file_); }
    LibraryFileReader(const LibraryFileReader&) = delete;
    LibraryFileReader& operator=(const LibraryFileReader&) = delete;

    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override {
        unsigned int got = 0;
        // The library counts in unsigned int, so one call is capped at 1 GiB and larger requests
        // come back short.
        const unsigned int want = unsigned(std::min<uint64_t>({out.size(), left_, 1u << 30}));
        if (want == 0) return size_t(0);
        if (errcode_t e = ext2fs_file_read(file_, out.data(), want, &got)) return std::unexpected(volume_.error(e).into_io());
        // The min keeps left_ from wrapping below zero should the library return more than was
        // left.
        left_ -= std::min<uint64_t>(got, left_);
        return size_t(got);
    }

private:
    const Volume& volume_;
    ext2_file_t file_;
    uint64_t left_;
};

// Carries the visitor through the untyped pointer that libext2fs passes to its callback.
struct DirentWalk {
    const Volume::DirentVisitor* visit;
};

int dirent_callback(ext2_ino_t, int, ext2_dir_entry* dirent, int, int, char*, void* priv) {
    auto* walk = static_cast<DirentWalk*>(priv);
    // The span points into the library's directory buffer, so a visitor that needs the name later
    // has to copy it.
    const auto name = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(dirent->name),
                                               size_t(ext2fs_dirent_name_len(dirent)));
    // An abort ends the iteration without an error code, so a visitor that stops early must
    // remember the reason itself.
    return (*walk->visit)(name, dirent->inode) ? 0 : DIRENT_ABORT;
}

}  // namespace

InodeTime modification_time(const ext2_inode_large& inode) {
    // The base field is signed, so times before 1970 come out negative.
    InodeTime t{int64_t(int32_t(inode.i_mtime)), 0};
    constexpr size_t extra_end = offsetof(ext2_inode_large, i_mtime_extra) + sizeof(inode.i_mtime_extra);
    // The extra field exists only when the inode's extra area reaches past its end; small inodes
    // keep whole seconds.
    if (inode.i_extra_isize >= extra_end - EXT2_GOOD_OLD_INODE_SIZE) {
        // The low two bits extend the seconds and the other 30 are nanoseconds. A base of
        // 0x80000000 is -2147483648, and with extra bits of 1 it becomes 2147483648, one second
        // past the signed 32-bit range.
        t.seconds += int64_t(inode.i_mtime_extra & 3) << 32;
        // Thirty bits can hold up to 1073741823, so the value is capped below one full second.
        t.nanoseconds = std::min(inode.i_mtime_extra >> 2, MAX_NANOSECONDS);
    }
    return t;
}

Result<std::unique_ptr<Volume>> Volume::open(SharedSource source) {
    auto reader = std::make_unique<ImageReader>(std::move(source));
    const std::string name = reader->channel_name();
    ext2_filsys fs = nullptr;
    errcode_t e = ext2fs_open2(name.c_str(), nullptr, OPEN_FLAGS, 0, 0, ImageReader::manager(), &fs);
    if (e) return std::unexpected(reader->error(e));
    // From here the Volume closes fs, also when the replay fails. Moving the unique_ptr does not
    // move the ImageReader itself, so the address in name stays valid for the second open.
    std::unique_ptr<Volume> volume(new Volume(std::move(reader), fs));
    ZK_CHECK(volume->replay_pending_journal(name));
    return volume;
}

Volume::~Volume() {
    // The handle is null after a failed reopen, and then there is nothing to close.
    if (fs_) ext2fs_close_free(&fs_);
}

Error Volume::error(errcode_t code) const { return reader_->error(code); }

Result<void> Volume::replay_pending_journal(const std::string& name) {
    if (!ext2fs_has_feature_journal_needs_recovery(fs_->super)) return {};
    const ext2_ino_t journal = fs_->super->s_journal_inum;
    // Inode 0 means that the journal is not a file in this image, so its blocks cannot be read
    // from here.
    if (journal == 0) return std::unexpected(Error::unsupported("ext: journal on another device needs recovery"));
    ZK_TRY(inode, read_inode(journal));
    const uint32_t block = fs_->blocksize;
    // Only whole blocks count; a partial one at the end is left out.
    const uint64_t journal_blocks = EXT2_I_SIZE(&inode) / block;
    ext2_filsys fs = fs_;
    ImageReader& image = *reader_;
    const JournalBlockReader read = [&](uint64_t n, std::span<uint8_t> out) -> Result<void> {
        blk64_t physical = 0;
        // Maps block n of the journal file to its place in the image. The answer 0 means that no
        // block is mapped there.
        if (errcode_t e = ext2fs_bmap2(fs, journal, small(inode), nullptr, 0, n, nullptr, &physical)) return std::unexpected(error(e));
        if (physical == 0) return std::unexpected(Error::corrupt("ext: journal: hole in the journal"));
        // No overlay is set yet, so this reads the log just as the image holds it.
        if (errcode_t e = image.read(uint64_t(physical) * block, out)) return std::unexpected(error(e));
        return {};
    };
    // The replay calls the lambda, which uses the open handle, so it has to finish before the
    // handle is closed below.
    ZK_TRY(overlay, replay_journal(read, block, journal_blocks));
    if (overlay.empty()) return {};
    // Open again over the replayed blocks: the superblock and group descriptors may be among them.
    ext2fs_close_free(&fs_);
    reader_->set_overlay(std::move(overlay), block);
    if (errcode_t e = ext2fs_open2(name.c_str(), nullptr, OPEN_FLAGS, 0, 0, ImageReader::manager(), &fs_)) {
        fs_ = nullptr;
        return std::unexpected(error(e));
    }
    // The overlay is keyed by the old block size, so a replayed superblock with another size would
    // make its block numbers wrong.
    if (fs_->blocksize != block) return std::unexpected(Error::unsupported("ext: journal changes the block size"));
    return {};
}

std::span<const uint8_t> Volume::volume_name() const {
    const auto* name = reinterpret_cast<const uint8_t*>(fs_->super->s_volume_name);
    const size_t capacity = sizeof(fs_->super->s_volume_name);
    // A label that fills the whole field has no terminator; find() then returns the end and the
    // full field is used. The span points into the superblock and is valid only while fs_ stays
    // open.
    return std::span<const uint8_t>(name, std::find(name, name + capacity, 0) - name);
}

Result<ext2_inode_large> Volume::read_inode(ext2_ino_t number) const {
    // Zeroed first, so fields that a smaller on-disk inode lacks read as 0, i_extra_isize among
    // them, which modification_time() depends on.
    ext2_inode_large inode{};
    if (errcode_t e = ext2fs_read_inode2(fs_, number, reinterpret_cast<ext2_inode*>(&inode), sizeof inode, 0))
        return std::unexpected(error(e));
    return inode;
}

Result<void> Volume::for_each_dirent(ext2_ino_t directory, const DirentVisitor& visit) const {
    DirentWalk walk{&visit};
    // With DIRENT_FLAG_INCLUDE_EMPTY the visitor also gets unused slots, whose inode is 0. It has
    // to skip them, but can count them to limit the work on a damaged tree.
    if (errcode_t e = ext2fs_dir_iterate2(fs_, directory, DIRENT_FLAG_INCLUDE_EMPTY, nullptr, dirent_callback, &walk))
        return std::unexpected(error(e));
    return {};
}

Result<std::string> Volume::link_target(ext2_ino_t number, const ext2_inode_large& inode) const {
    const uint64_t size = EXT2_I_SIZE(&inode);
    if (size > MAX_LINK_TARGET) return std::unexpected(Error::unsupported("ext: link target too long"));
    // Short targets are stored in the inode's block map area instead of a data block; the min
    // keeps a damaged size from reading past it.
    if (ext2fs_is_fast_symlink(small(inode))) {
        const auto* bytes = reinterpret_cast<const char*>(inode.i_block);
        return std::string(bytes, std::min<size_t>(size, sizeof inode.i_block));
    }
    ZK_TRY(file, open_file(number, inode));
    std::string target(size_t(size), '\0');
    size_t done = 0;
    while (done < target.size()) {
        auto n = file->read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(target.data()) + done, target.size() - done));
        if (!n) return std::unexpected(Error::from_io(n.error()));
        // Data that ends early gives a shorter target, not an error.
        if (*n == 0) break;
        done += *n;
    }
    target.resize(done);
    return target;
}

Result<std::unique_ptr<codecs::io::Reader>> Volume::open_file(ext2_ino_t number, const ext2_inode_large& inode) const {
    // Inline data goes to the library even when the extents flag is also set, because such an
    // inode holds file bytes where an extent tree would be.
    if ((inode.i_flags & EXT4_EXTENTS_FL) && !(inode.i_flags & EXT4_INLINE_DATA_FL)) {
        ext2_extent_handle_t handle = nullptr;
        if (errcode_t e = ext2fs_extent_open2(fs_, number, small(inode), &handle)) return std::unexpected(error(e));
        return std::unique_ptr<codecs::io::Reader>(
            std::make_unique<ExtentReader>(*this, *reader_, handle, EXT2_I_SIZE(&inode), fs_->blocksize));
    }
    ext2_file_t file = nullptr;
    if (errcode_t e = ext2fs_file_open2(fs_, number, small(inode), 0, &file)) return std::unexpected(error(e));
    return std::unique_ptr<codecs::io::Reader>(std::make_unique<LibraryFileReader>(*this, file, EXT2_I_SIZE(&inode)));
}

}  // namespace relic::ext

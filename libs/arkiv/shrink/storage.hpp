// The archive files of a shrink-extract: the owner's view that locks them and cuts them from the end,
// and the readers' view of what is left as one logical stream (the parts not yet cut away followed
// by the saved tail).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "arkiv/source.hpp"
#include "codecs/io.hpp"

namespace arkiv::shrink::storage {

// The parts laid end to end at their recorded lengths: n+1 offsets, the first 0.
std::vector<uint64_t> part_starts(const std::vector<uint64_t>& lengths);

// Every existing part held open and exclusively locked for the whole run, so that no other program
// that honours locks (nor a second shrink-extract) uses the archive while it is cut.
class Storage {
public:
    // A part that does not exist is recorded as gone (an earlier run removed it); a part locked by
    // someone else fails with "{} is in use by another program".
    static codecs::io::IoResult<Storage> open(const std::vector<std::filesystem::path>& paths,
                                              const std::vector<uint64_t>& lengths);

    Storage(Storage&&) noexcept;
    Storage& operator=(Storage&&) noexcept;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage();

    // Cuts the logical archive to length bytes, from the last part down: parts wholly at or above
    // it are removed, the part it falls in shortened, never lengthened. 0 removes every part. Before
    // a part is touched by its path, the file there must still be the one opened and locked;
    // otherwise "archive file was replaced" and nothing more is done.
    codecs::io::IoResult<void> truncate(uint64_t length);
    // Whether every part starting below cut is still there and holds all its bytes below cut.
    bool holds_below(uint64_t cut) const;

    // Closes every part, releasing the locks.
    void close() { close_all(); }

    size_t part_count() const { return paths_.size(); }
    bool part_open(size_t i) const { return fds_[i] >= 0; }

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
    };
    Storage() = default;
    void close_all();
    codecs::io::IoResult<void> check_identity(size_t i) const;

    std::vector<std::filesystem::path> paths_;
    std::vector<uint64_t> starts_;
    std::vector<int> fds_;  // -1: missing or removed
    std::vector<Identity> identities_;
};

// Opens each part read-only on first use and takes no lock. Bytes the parts no longer hold (a part
// removed or cut shorter than recorded) read as zeros: they belong to entries already extracted.
// One read never crosses a part boundary or the start of the saved tail.
class StorageReader final : public codecs::io::SeekReader {
public:
    explicit StorageReader(std::shared_ptr<const StorageHandle> handle);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override;
    codecs::io::IoResult<uint64_t> size() override { return handle_->logical_length(); }

private:
    std::shared_ptr<const StorageHandle> handle_;
    // One slot per part: not tried yet, missing (nullopt after a try), or open.
    std::vector<std::optional<codecs::io::File>> files_;
    std::vector<bool> tried_;
    uint64_t pos_ = 0;
};

}  // namespace arkiv::shrink::storage

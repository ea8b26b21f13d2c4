// Where an archive's bytes come from: one file, the members of a numbered volume set read as one
// stream, or the storage of a shrink-extract in progress. Readers keep a source and reopen it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "arkiv/volume.hpp"
#include "codecs/io.hpp"

namespace arkiv {

// The shared description of an archive being cut during shrink-extract: its part files with their
// start offsets in the logical archive, the saved tail bytes and the logical offset where they begin.
struct StorageHandle {
    struct Part {
        std::filesystem::path path;
        uint64_t start = 0;
    };
    std::vector<Part> parts;
    std::vector<uint8_t> tail;
    uint64_t tail_start = 0;
    uint64_t logical_length() const { return tail_start + tail.size(); }
};

class ArchiveSource {
public:
    enum class Kind : uint8_t { File, Volumes, Storage };

    static ArchiveSource file(std::filesystem::path path);
    static ArchiveSource volumes(std::vector<std::filesystem::path> members);
    static ArchiveSource storage(std::shared_ptr<const StorageHandle> handle);
    // No set or ZipSplit: File with the path; Numbered: Volumes; RarParts, RarOld: File with the
    // first member.
    static ArchiveSource from_volume_set(const std::filesystem::path& path, const std::optional<volume::VolumeSet>& set);

    Kind kind() const { return kind_; }
    // File: the path; Volumes: the first member; Storage: the first part file.
    const std::filesystem::path& path() const;
    // The path as it was opened, which from_volume_set keeps even when it reads another member: the
    // archive's label, and where the ZIP and RAR readers find their own volumes. Storage: path().
    const std::filesystem::path& opened_path() const { return opened_.empty() ? path() : opened_; }
    const std::vector<std::filesystem::path>& members() const { return paths_; }
    const std::shared_ptr<const StorageHandle>& storage_handle() const { return storage_; }
    // 1 unless the source is Volumes.
    uint32_t volume_count() const { return kind_ == Kind::Volumes ? uint32_t(paths_.size()) : 1; }

    codecs::io::IoResult<std::unique_ptr<codecs::io::SeekReader>> open_reader() const;
    // The length in bytes; unreadable members count 0.
    uint64_t size() const;

private:
    Kind kind_ = Kind::File;
    std::vector<std::filesystem::path> paths_;
    std::filesystem::path opened_;
    std::shared_ptr<const StorageHandle> storage_;
};

}  // namespace arkiv

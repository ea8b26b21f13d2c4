/*
 * An ArchiveSource is a small description that opens nothing itself until open_reader picks the
 * reader for its kind. The factory functions set the kind together with the one field it relies
 * on, paths_ for files and volumes or storage_ for a cut in progress, and the other methods branch
 * on that kind.
 */
#include "arkiv/source.hpp"

#include <system_error>

#include "arkiv/shrink/storage.hpp"

namespace arkiv {
namespace fs = std::filesystem;

ArchiveSource ArchiveSource::file(fs::path path) {
    ArchiveSource s;
    s.kind_ = Kind::File;
    s.paths_.push_back(std::move(path));
    return s;
}

ArchiveSource ArchiveSource::volumes(std::vector<fs::path> members) {
    ArchiveSource s;
    s.kind_ = Kind::Volumes;
    s.paths_ = std::move(members);
    return s;
}

ArchiveSource ArchiveSource::storage(std::shared_ptr<const StorageHandle> handle) {
    ArchiveSource s;
    s.kind_ = Kind::Storage;
    s.storage_ = std::move(handle);
    return s;
}

ArchiveSource ArchiveSource::from_volume_set(const fs::path& path, const std::optional<volume::VolumeSet>& set) {
    ArchiveSource s;
    if (!set || set->scheme == volume::VolumeScheme::ZipSplit) s = file(path);
    else if (set->scheme == volume::VolumeScheme::Numbered) s = volumes(set->members);
    else s = file(set->members.front());
    // Set last, because the assignments above replace the whole of s and would wipe it.
    s.opened_ = path;
    return s;
}

const fs::path& ArchiveSource::path() const {
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const fs::path none;
    if (kind_ == Kind::Storage) return storage_ && !storage_->parts.empty() ? storage_->parts.front().path : none;
    return paths_.empty() ? none : paths_.front();
}

codecs::io::IoResult<std::unique_ptr<codecs::io::SeekReader>> ArchiveSource::open_reader() const {
    switch (kind_) {
        case Kind::File: {
            // A File source must have a path by now, since front() on an empty list is undefined.
            auto r = codecs::io::FileReader::open(paths_.front().native());
            if (!r) return std::unexpected(r.error());
            return std::unique_ptr<codecs::io::SeekReader>(std::move(*r));
        }
        case Kind::Volumes: {
            auto r = volume::VolumeReader::open(paths_);
            if (!r) return std::unexpected(r.error());
            return std::unique_ptr<codecs::io::SeekReader>(std::move(*r));
        }
        case Kind::Storage: break;
    }
    return std::unique_ptr<codecs::io::SeekReader>(std::make_unique<shrink::storage::StorageReader>(storage_));
}

uint64_t ArchiveSource::size() const {
    // Taken from the handle and not from the disk, so the size does not shrink as parts are cut.
    if (kind_ == Kind::Storage) return storage_->logical_length();
    uint64_t total = 0;
    for (const auto& p : paths_) {
        std::error_code ec;
        // The error_code form does not throw; members of 100 bytes, missing and 50 bytes add up to
        // 150.
        auto n = fs::file_size(p, ec);
        if (!ec) total += n;
    }
    return total;
}

}  // namespace arkiv

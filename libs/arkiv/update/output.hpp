// Where an update reads the old archive and writes the new one. The old archive stays open under a
// shared lock for the whole update (an exclusive holder, such as a running shrink-extract, refuses
// it). The new archive is an unnamed file in the archive's own folder: it takes a hidden ".tmp" name
// only at commit, just before it is renamed over the archive with the old archive's permissions, so
// an update that fails, is cancelled or is killed leaves no file behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "arkiv/create/sink.hpp"
#include "arkiv/error.hpp"
#include "codecs/io.hpp"

namespace arkiv::update {

class LockedArchive {
public:
    // Io "{} is in use by another program" when another process holds the file exclusively.
    static Result<LockedArchive> open(const std::filesystem::path& path);

    const codecs::io::File& file() const { return file_; }
    // The permission bits (with set-id and sticky bits) the new archive takes over.
    mode_t permissions() const { return permissions_; }
    uint64_t size() const { return size_; }

private:
    LockedArchive(codecs::io::File file, mode_t permissions, uint64_t size)
        : file_(std::move(file)), permissions_(permissions), size_(size) {}
    codecs::io::File file_;
    mode_t permissions_ = 0600;
    uint64_t size_ = 0;
};

class TempOutput {
public:
    TempOutput(TempOutput&&) noexcept = default;
    TempOutput& operator=(TempOutput&&) = delete;
    // Removes a named temporary file that was not committed (an unnamed one goes by itself).
    ~TempOutput();

    // The output file, open for writing (0600 until commit).
    codecs::io::File& file() { return file_; }
    // A sink writing at the file's own position; raw copies into file() continue where it stands.
    create::SeekWriter& writer() { return *writer_; }
    // The hidden name once the file has one (at commit, or from the start where the file system
    // has no unnamed files).
    const std::optional<std::filesystem::path>& path() const { return path_; }

    // Gives the file the permissions, flushes it, names it, renames it over the archive and flushes
    // the folder; gives the archive's new size. On failure the archive is untouched.
    Result<uint64_t> commit(const std::filesystem::path& archive, mode_t permissions) &&;

private:
    friend Result<TempOutput> temp_file_beside(const std::filesystem::path& archive);
    TempOutput(codecs::io::File file, std::unique_ptr<create::SeekWriter> writer, std::filesystem::path folder,
               std::optional<std::filesystem::path> path)
        : file_(std::move(file)), writer_(std::move(writer)), folder_(std::move(folder)), path_(std::move(path)) {}
    codecs::io::File file_;
    std::unique_ptr<create::SeekWriter> writer_;
    std::filesystem::path folder_;
    std::optional<std::filesystem::path> path_;
};

// The new archive's file in the archive's folder ("." when the path has none), 0600.
Result<TempOutput> temp_file_beside(const std::filesystem::path& archive);

// A file without a name in the folder for intermediate data (a scratch archive, a spool); it
// disappears when closed. Where the file system has no unnamed files, a hidden file is created and
// unlinked at once.
codecs::io::IoResult<codecs::io::File> scratch_file(const std::filesystem::path& folder);

}  // namespace arkiv::update

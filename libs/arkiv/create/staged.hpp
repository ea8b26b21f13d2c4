// The output of every writer. A single-file archive is written to a hidden ".tmp" + 6 random
// characters file beside the destination and renamed over it when complete; a split archive is written
// to hidden volume files that take their numbered names at commit. Until commit nothing carries a
// final name, so a failed or cancelled job leaves every existing file as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "arkiv/create/sink.hpp"
#include "arkiv/error.hpp"
#include "codecs/io.hpp"

namespace arkiv::create {

// A temporary file and its open handle; deleted when dropped unless kept.
class StagingFile {
public:
    StagingFile(std::filesystem::path path, codecs::io::File file) : path_(std::move(path)), file_(std::move(file)) {}
    StagingFile(StagingFile&& other) noexcept;
    StagingFile& operator=(StagingFile&&) = delete;
    ~StagingFile();

    const std::filesystem::path& path() const { return path_; }
    const codecs::io::File& file() const { return file_; }
    bool keep = false;

private:
    friend Result<uint64_t> persist_staging_file(StagingFile&& staging, const std::filesystem::path& destination);
    std::filesystem::path path_;  // empty once moved from or persisted
    codecs::io::File file_;
};

// Flushes the file to storage and renames it over the destination (replacing what is there), then
// flushes the folder; gives the file's size. On failure the temporary file is deleted (unless kept)
// and the destination is untouched.
Result<uint64_t> persist_staging_file(StagingFile&& staging, const std::filesystem::path& destination);

// A sink over a second handle to the staging file.
class FileSeekWriter final : public SeekWriter {
public:
    explicit FileSeekWriter(codecs::io::File file) : file_(std::move(file)) {}
    codecs::io::IoResult<size_t> write_some(std::span<const uint8_t> data) override;
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override;
    codecs::io::IoResult<uint64_t> length() override { return file_.size(); }

private:
    codecs::io::File file_;
};

struct Committed {
    uint64_t size = 0;
    std::vector<std::filesystem::path> paths;
};

class StagedOutput {
public:
    struct Created;
    // A volume size of 0 means none. The writer is the caller's; release it before commit.
    static Result<Created> create(const std::filesystem::path& destination, std::optional<uint64_t> volume_size);

    StagedOutput(StagedOutput&&) noexcept = default;
    StagedOutput& operator=(StagedOutput&&) = delete;
    // Uncommitted: deletes every file it created (hidden names only).
    ~StagedOutput();

    // Single file: the staging file takes the destination's name. Split: refuses when the name after
    // the last volume is taken (it would join the set when read), then renames each volume without
    // replacing anything. Either way files and folder are flushed to storage first.
    Result<Committed> commit() &&;

    // The staging file of a single-file output, until commit.
    StagingFile* temporary() { return temporary_ ? &*temporary_ : nullptr; }
    const std::shared_ptr<VolumeList>& created() const { return created_; }

private:
    StagedOutput(std::filesystem::path destination, std::optional<StagingFile> temporary,
                 std::shared_ptr<VolumeList> created)
        : destination_(std::move(destination)), temporary_(std::move(temporary)), created_(std::move(created)) {}
    Result<Committed> commit_volumes();

    std::filesystem::path destination_;
    std::optional<StagingFile> temporary_;
    std::shared_ptr<VolumeList> created_;
    bool committed_ = false;
};

struct StagedOutput::Created {
    StagedOutput output;
    std::unique_ptr<SeekWriter> writer;
};

}  // namespace arkiv::create

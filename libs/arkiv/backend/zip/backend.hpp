// The backend of an opened ZIP archive: listing, single entries with the password loop, and
// extraction and testing through the parallel engine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/backend.hpp"
#include "arkiv/backend/zip/listing.hpp"
#include "arkiv/backend/zip/source.hpp"

namespace arkiv::backend::zip {

class ZipBackend final : public Backend {
public:
    static Result<std::unique_ptr<ZipBackend>> create(ZipInput input, const std::filesystem::path& path, Format format,
                                                      const OpContext& ctx);

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }
    Result<EntryStream> open_entry(uint32_t index, const OpContext& ctx) override;
    Result<ExtractSummary> extract(const ExtractRequest& request, const OpContext& ctx) override;
    Result<TestSummary> test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) override;

    containers::zip::Archive& archive() { return archive_; }
    const ZipInput& input() const { return input_; }
    const std::string& label() const { return label_; }
    const std::optional<Password>& remembered_password() const { return password_; }
    void remember_password(std::optional<Password> password) { password_ = std::move(password); }

private:
    ZipBackend(containers::zip::Archive archive, ZipInput input) : archive_(std::move(archive)), input_(std::move(input)) {}
    containers::zip::Archive archive_;
    ZipInput input_;
    ArchiveInfo info_;
    std::vector<Entry> entries_;
    std::string label_;
    // Password's storage zeroes itself whenever it is replaced or dropped.
    std::optional<Password> password_;
};

// What the facility's decoders may use under the context's limits.
containers::zip::OpenOptions open_options(const OpContext& ctx);

}  // namespace arkiv::backend::zip

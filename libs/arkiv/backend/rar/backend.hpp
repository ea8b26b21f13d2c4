// The RAR reader: an opened RAR archive, volume set or numbered split set, listed as arkiv entries,
// read entry by entry and extracted through the extraction sink.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arkiv/backend.hpp"
#include "arkiv/detection.hpp"
#include "containers/rar/family.hpp"

namespace arkiv::backend::common {
class Extraction;
}

namespace arkiv::backend::rar {

namespace facility = containers::rar;

enum class OpenMode : uint8_t { Single, RarSet, Numbered };

class RarBackend final : public Backend {
public:
    ~RarBackend() override;

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }
    Result<EntryStream> open_entry(uint32_t index, const OpContext& ctx) override;
    Result<ExtractSummary> extract(const ExtractRequest& request, const OpContext& ctx) override;
    Result<TestSummary> test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) override;

    // Listing facts the reading side needs.
    bool has_redirection(size_t i) const { return redirect_flags_[i] != 0; }
    // Whether a CRC failure of entry i points at the password: the entry is encrypted and nothing
    // verified the password before its data was decoded (a wrong key decodes to garbage).
    bool crc_failure_means_password(size_t i) const { return entries_[i].encrypted() && !password_verified_[i]; }
    std::optional<uint64_t> copy_source(size_t i) const { return copy_sources_[i]; }
    bool solid() const { return solid_; }
    // The volumes of a RAR set in order; none for a single archive or a numbered split set.
    const std::optional<std::vector<std::filesystem::path>>& members() const { return members_; }
    const std::filesystem::path& path() const { return path_; }
    const std::optional<Password>& password() const { return password_; }
    // Replaces the held password, the old buffer wiped.
    void store_password(std::optional<Password> p) { password_ = std::move(p); }
    std::vector<facility::Archive*> handles() const;
    // Deep copies of the handles for another thread.
    std::vector<std::unique_ptr<facility::Archive>> clone_handles() const;

    // Runs the extraction over the wanted entries, asking for passwords as entries need them.
    Result<void> extract_entries(const std::optional<std::vector<uint32_t>>& selection,
                                 common::Extraction& extraction);

private:
    friend Result<std::unique_ptr<RarBackend>> open_archive(const std::filesystem::path& path, const Detection& d,
                                                            const OpContext& ctx);
    RarBackend() = default;

    std::vector<std::unique_ptr<facility::Archive>> archives_;
    ArchiveInfo info_;
    std::vector<Entry> entries_;
    std::vector<uint8_t> redirect_flags_;
    std::vector<uint8_t> password_verified_;
    std::vector<std::optional<uint64_t>> copy_sources_;
    std::filesystem::path path_;
    std::optional<Password> password_;
    std::optional<std::vector<std::filesystem::path>> members_;
    bool solid_ = false;
};

Result<std::unique_ptr<RarBackend>> open_archive(const std::filesystem::path& path, const Detection& d,
                                                 const OpContext& ctx);

// The facility's error as an arkiv error.
Error map_error(const facility::Error& e);

// A stored name or link target as the listing shows it: invalid UTF-8 as U+FFFD, backslashes as
// slashes; trim_trailing also drops trailing slashes.
std::string listed_name(std::span<const uint8_t> bytes, bool trim_trailing);

// Facility options carrying a password.
facility::Options facility_options(const std::optional<Password>& password);

}  // namespace arkiv::backend::rar

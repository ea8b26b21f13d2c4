// The 7z reader: opening (the start of the archive, the password of an encrypted header, the entry
// list), extraction and test through the extraction sink, and single entries as streams.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/backend.hpp"
#include "arkiv/source.hpp"
#include "containers/sevenz/archive.hpp"

namespace arkiv::backend::common {
class Extraction;
}

namespace arkiv::backend::sevenz {

class SevenZBackend final : public Backend {
public:
    static Result<std::unique_ptr<SevenZBackend>> open(ArchiveSource source, std::string path_text, Format format,
                                                       const OpContext& ctx);
    ~SevenZBackend() override = default;

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }
    Result<EntryStream> open_entry(uint32_t index, const OpContext& ctx) override;
    Result<ExtractSummary> extract(const ExtractRequest& request, const OpContext& ctx) override;
    Result<TestSummary> test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) override;

    const ArchiveSource& source() const { return source_; }
    uint64_t start() const { return start_; }
    const containers::sevenz::Database& database() const { return database_; }
    const std::string& label() const { return label_; }
    const std::optional<Password>& password() const { return password_; }
    // Replaces the remembered password; the old one's storage is wiped as it goes.
    void remember_password(std::optional<Password> password) { password_ = std::move(password); }

private:
    SevenZBackend() = default;
    ArchiveSource source_;
    uint64_t start_ = 0;
    containers::sevenz::Database database_;
    ArchiveInfo info_;
    std::vector<Entry> entries_;
    std::string label_;
    std::optional<Password> password_;
};

struct OpenedSource {
    ArchiveSource source;
    uint64_t start = 0;  // where the signature header lies in the source
};
// Finds the archive: at the source's start, or after an executable stub.
Result<OpenedSource> open_source(ArchiveSource source, const OpContext& ctx);

// A fresh reader showing the archive from its signature header on; "7z source changed" when the
// source is now shorter than the start.
codecs::io::IoResult<std::unique_ptr<codecs::io::SeekReader>> reopen_source(const ArchiveSource& source, uint64_t start);

struct Header {
    containers::sevenz::Database database;
    std::optional<Password> password;
    bool names_encrypted = false;  // a password was asked for to read it
};
Result<Header> read_header(const ArchiveSource& source, uint64_t start, const std::string& label, const OpContext& ctx);

std::vector<Entry> build_entries(const containers::sevenz::Database& db, const std::string& path_text);

Error map_error(const containers::sevenz::Error& e);

// What the facility is given to decode with under this context and password (with a password, the
// crypto library is started here).
struct DecodeSetup {
    std::optional<codecs::SecureBytes> password;
    containers::sevenz::DecodeOptions options;
    DecodeSetup(const std::optional<Password>& password, const OpContext& ctx);
    DecodeSetup(const DecodeSetup&) = delete;
    DecodeSetup& operator=(const DecodeSetup&) = delete;
};

// The engine of extract and test.
Result<void> run_extraction(SevenZBackend& backend, const std::optional<std::vector<uint32_t>>& selection,
                            common::Extraction& extraction, const OpContext& ctx);

}  // namespace arkiv::backend::sevenz

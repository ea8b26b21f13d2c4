// A single-stream file that holds no archive inside: shown as one file entry whose data is the
// decoded stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/backend.hpp"
#include "arkiv/backend/stream/chain.hpp"

namespace arkiv {
// True when the selection is absent or holds index.
bool selection_contains(const std::optional<std::vector<uint32_t>>& selection, uint32_t index);
}  // namespace arkiv

namespace arkiv::backend::single {

struct MemberFacts {
    std::optional<uint64_t> size;
    std::string name;
    std::optional<Timestamp> modified;
};

// The member's name from the archive's: the format's extension taken off ("Report.TXT.GZ" gives
// "Report.TXT"), else the file stem.
std::string member_name(const std::filesystem::path& path, Format format);

class SingleBackend final : public Backend {
public:
    static std::unique_ptr<SingleBackend> create(std::string label, Format format, uint32_t volumes,
                                                 std::string method, MemberFacts facts, stream::StreamSource source,
                                                 uint64_t packed_size);
    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }
    Result<EntryStream> open_entry(uint32_t index, const OpContext& ctx) override;
    Result<ExtractSummary> extract(const ExtractRequest& request, const OpContext& ctx) override;
    Result<TestSummary> test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) override;

private:
    SingleBackend(ArchiveInfo info, Entry entry, stream::StreamSource source)
        : info_(std::move(info)), entries_{std::move(entry)}, source_(std::move(source)) {}
    ArchiveInfo info_;
    std::vector<Entry> entries_;
    stream::StreamSource source_;
};

}  // namespace arkiv::backend::single

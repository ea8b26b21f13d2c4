#include "arkiv/backend/common/sink.hpp"

#include "arkiv/backend/common/beneath.hpp"

namespace arkiv::backend::common {

std::vector<bool> expand_selection(const std::optional<std::vector<uint32_t>>&, std::span<const Entry> entries) {
    return std::vector<bool>(entries.size(), true);
}

ExtractSink::ExtractSink(const ExtractRequest& request, const OpContext& ctx, uint64_t packed_size)
    : request_(&request), ctx_(&ctx), packed_size_(packed_size), policy_(request.overwrite),
      root_(Beneath::open(request.destination)) {
    budget_.max_unpacked_size = request.max_unpacked_size;
}
ExtractSink ExtractSink::create(const ExtractRequest& request, const OpContext& ctx, uint64_t packed_size) {
    return ExtractSink(request, ctx, packed_size);
}
ExtractSink::ExtractSink(ExtractSink&&) noexcept = default;
ExtractSink& ExtractSink::operator=(ExtractSink&&) noexcept = default;
ExtractSink::~ExtractSink() = default;

Result<std::optional<OutputFile>> ExtractSink::open_output(const Entry&) { return std::optional<OutputFile>(); }
void ExtractSink::finish_file(const Entry&, const std::filesystem::path&, std::optional<std::string>) {}
ExtractSummary ExtractSink::finish() { return summary_; }
void ExtractSink::record_failure(std::string entry_name, std::string message) {
    summary_.failures.push_back({std::move(entry_name), std::move(message)});
}
Result<void> ExtractSink::check_limits(const Entry&) { return {}; }

Result<std::optional<std::filesystem::path>> link_output_path(ExtractSink&, const Entry&) {
    return std::optional<std::filesystem::path>();
}

Extraction::Extraction(const OpContext& ctx, std::optional<ExtractSink> sink)
    : sink_(std::move(sink)), ctx_(&ctx), handles_(ProgressHandles::from(ctx)) {}
Extraction Extraction::create(const ExtractRequest& request, const OpContext& ctx, uint64_t packed_size) {
    return Extraction(ctx, ExtractSink::create(request, ctx, packed_size));
}
Extraction Extraction::create_test(const OpContext& ctx) { return Extraction(ctx, std::nullopt); }
Extraction::Extraction(Extraction&&) noexcept = default;
Extraction& Extraction::operator=(Extraction&&) noexcept = default;
Extraction::~Extraction() = default;

Result<EntryOutput> Extraction::begin_entry(const Entry&) { return EntryOutput::discard_output(handles_); }
Result<void> Extraction::complete_entry(const Entry&, EntryOutput, std::optional<std::string>) { return {}; }
void Extraction::record_failure(std::string entry_name, std::string message) {
    if (sink_) sink_->record_failure(std::move(entry_name), std::move(message));
    else test_failures_.push_back({std::move(entry_name), std::move(message)});
}
ExtractSummary Extraction::finish() { return sink_ ? sink_->finish() : ExtractSummary{}; }

bool ask_next_password(PasswordRetry&, std::string_view) { return false; }

}  // namespace arkiv::backend::common

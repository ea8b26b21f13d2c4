#include "arkiv/backend/common/paths.hpp"

#include "arkiv/backend/common/sink.hpp"

namespace arkiv::backend::common {

std::string relative_output_path(const ExtractRequest&, std::string_view entry_name) { return std::string(entry_name); }

Result<std::filesystem::path> join_entry_path(const std::filesystem::path& destination, std::string_view relative) {
    return destination / relative;
}

Result<std::optional<std::filesystem::path>> output_path(ExtractSink&, const Entry&) {
    return std::optional<std::filesystem::path>();
}

void create_symlink(ExtractSink&, std::string_view, const std::filesystem::path&, std::string_view) {}
void create_hardlink(ExtractSink&, std::string_view, const std::filesystem::path&, std::string_view) {}

}  // namespace arkiv::backend::common

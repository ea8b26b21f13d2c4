// Entry names become paths under the extraction destination that cannot leave it; the overwrite
// policy decides what happens to something already there; links are made only when they stay
// inside the destination.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "arkiv/error.hpp"
#include "arkiv/model.hpp"

namespace arkiv::backend::common {

class ExtractSink;

// The entry's path relative to the destination under the request's path mode (Full, Flatten,
// StripPrefix); trailing '/' removed; may be empty.
std::string relative_output_path(const ExtractRequest& request, std::string_view entry_name);

// The destination followed by the name's segments (split at '/' and '\'): empty and "." segments
// dropped, ".." removing the segment before it, a leading drive letter dropped, NUL bytes made '_'.
// A ".." with nothing before it, or no segment left, fails with UnsafePath carrying the name.
Result<std::filesystem::path> join_entry_path(const std::filesystem::path& destination, std::string_view relative);

// The final output path of an entry after the existing-file rules, or none when the entry is not
// written (it was skipped or its failure recorded). Asks the prompter under the Ask policy; a Cancel
// answer fails with Cancelled.
Result<std::optional<std::filesystem::path>> output_path(ExtractSink& sink, const Entry& entry);

// The two halves of output_path, for a caller that creates the file first and asks about what is in
// the way only when the name is taken. placed_output_path: the entry's path under the destination
// before anything there is looked at, or none (skipped, or an unsafe name recorded).
// existing_output_path: the existing-file rules for a non-folder entry at path.
std::optional<std::filesystem::path> placed_output_path(ExtractSink& sink, const Entry& entry);
Result<std::optional<std::filesystem::path>> existing_output_path(ExtractSink& sink, const Entry& entry,
                                                                  std::filesystem::path path);

// Creates a symbolic link at path, or records why not. Refused (skipped, "symbolic link points
// outside the destination") unless the target, resolved from the link's folder, stays beneath the
// destination without passing through another link.
void create_symlink(ExtractSink& sink, std::string_view entry_name, const std::filesystem::path& path,
                    std::string_view target);

// Creates a hard link at path to the already extracted entry named target (an archive path, placed
// under the destination without the path mode), or records why not.
void create_hardlink(ExtractSink& sink, std::string_view entry_name, const std::filesystem::path& path,
                     std::string_view target);

}  // namespace arkiv::backend::common

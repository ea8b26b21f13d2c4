// The settings file: loading it at start-up and saving it whole after every change.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vitrine/settings/model.hpp"

namespace vitrine::settings {

// The record in the file at path: it must be a readable regular file of UTF-8 text holding a TOML
// document that loads. The error says which step failed.
std::expected<Settings, std::string> read_file(const std::filesystem::path& path);

// Start-up's rule: the file's record, or the defaults when there is no path or any step fails. Never
// reports, logs or writes anything.
Settings load_or_defaults(const std::optional<std::filesystem::path>& path);

// Writes the record to path through "settings.toml.tmp" beside it (flushed to the disk, renamed over
// the file, the folder flushed). A file already there that does not load is kept as
// "settings.toml.invalid" first, so a damaged file is never lost. The error is the bare reason.
std::expected<void, std::string> write_file(const Settings& settings, const std::optional<std::filesystem::path>& path);

// write_file, with a failure stored as "Could not save settings: {}" in pending_error.
void save_to(const Settings& settings, const std::optional<std::filesystem::path>& path,
             std::optional<std::string>& pending_error);

}  // namespace vitrine::settings

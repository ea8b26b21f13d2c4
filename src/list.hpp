// The headless `list` command.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "arkiv/backend.hpp"

namespace zarnik {

// Opens the archive and prints its listing; gives the exit code (0, or 1 with the error on stderr).
int list_archive(const std::filesystem::path& archive);

// The listing of an opened archive, as list_archive prints it. With escape_controls, control
// characters in names are shown escaped so they cannot rewrite a terminal.
std::string format_listing(const std::filesystem::path& archive, const arkiv::Backend& backend, bool escape_controls);

}  // namespace zarnik

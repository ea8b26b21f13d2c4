// The settings record as the text of its file.
#pragma once

#include <expected>
#include <string>

#include "vitrine/settings/model.hpp"

namespace vitrine::settings {

// The whole document, or the reason it cannot be written ("path contains invalid UTF-8 characters",
// "an error occurred when writing a value"). Nothing touches the disk here.
std::expected<std::string, std::string> to_document(const Settings& settings);

}  // namespace vitrine::settings

// The settings step of start-up.
#pragma once

#include "vitrine/settings/model.hpp"

namespace zarnik {

// The settings file's record, or the defaults when there is no home folder or the file is missing,
// unreadable, not UTF-8, not TOML or holds a value that does not fit. Never fails, reports or writes.
vitrine::settings::Settings load_settings();

}  // namespace zarnik

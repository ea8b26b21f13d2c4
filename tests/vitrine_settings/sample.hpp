// Settings records the suite's tests share: one with every field away from its default.
#pragma once

#include "vitrine/settings/model.hpp"

namespace settings_test {

// Every field set, every optional present, texts that need escaping; its document is FULL_DOCUMENT.
vitrine::settings::Settings full_settings();

extern const char* const DEFAULT_DOCUMENT;
extern const char* const FULL_DOCUMENT;

}  // namespace settings_test

// The sections of the add dialog's tabs, each drawn into the card the tab shell opens for it, and
// the password editor; they edit the dialog in place.
#pragma once

#include <imgui.h>

#include <optional>
#include <span>

#include "vitrine/add_dialog/add_dialog.hpp"
#include "vitrine/add_dialog/layout.hpp"
#include "vitrine/settings/model.hpp"

namespace vitrine::add_dialog {

// General
void name_row(AddDialog& d, const DialogPalette& p, float label_width);
void save_to_row(AddDialog& d, const DialogPalette& p, float label_width);
void option_column_rows(AddDialog& d, const DialogPalette& p, float label_width, const OptionColumns& columns);
void encryption_row(AddDialog& d, const DialogPalette& p);

// Compression
void algorithm_section(AddDialog& d, const DialogPalette& p, float combo_width, float slider_width);
void recovery_section(AddDialog& d, const DialogPalette& p, float slider_width);
void rar_features_section(AddDialog& d, const DialogPalette& p);
void when_done_section(AddDialog& d, const DialogPalette& p);

// Files; the files list answers the index of a source to remove.
std::optional<size_t> files_to_add_section(AddDialog& d, const DialogPalette& p, float list_height);
void exclude_section(AddDialog& d, const DialogPalette& p);
void paths_section(AddDialog& d, const DialogPalette& p);

// Time & backup
void include_files_section(AddDialog& d, const DialogPalette& p);
void archive_name_section(AddDialog& d, const DialogPalette& p);
void archive_time_section(AddDialog& d, const DialogPalette& p);

// Comment and Profiles
void comment_section(AddDialog& d, const DialogPalette& p);
// True when the settings changed and need saving.
bool profiles_tab(AddDialog& d, const DialogPalette& p, settings::Settings& settings);

// The editor's outcome for one frame.
enum class EditorOutcome : uint8_t { None, Cancel, RemovePassword, Apply };
EditorOutcome password_editor(AddDialog& d, const DialogPalette& p, std::span<const settings::SavedPassword> saved);

}  // namespace vitrine::add_dialog

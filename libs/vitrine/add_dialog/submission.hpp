// Confirming the add dialog: the checks in their order, the dialog's state mapped onto the writers'
// options, the archives it plans, and their create jobs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "arkiv/creation.hpp"
#include "conveyor/spec.hpp"
#include "vitrine/add_dialog/add_dialog.hpp"

namespace vitrine::add_dialog {

// A ZIP comment's length field holds at most this many bytes.
inline constexpr size_t ZIP_COMMENT_LIMIT = 65535;

struct PlannedArchive {
    std::vector<fs::path> sources;
    fs::path output;
    arkiv::CreateOptions options;
};

struct Submission {
    std::vector<PlannedArchive> archives;
    conveyor::InputFilter filter;
};

// The writers' options: only what the format and the availability table allow; the first failing
// check's message otherwise (volume size, store masks, the RAR lock or the self-extractor, then the
// comment's length).
std::expected<arkiv::CreateOptions, std::string> create_options(const AddDialog& dialog);

// Every check of a confirmation in order, and what it would start; nothing changes.
std::expected<Submission, std::string> plan_submission(const AddDialog& dialog);

// Confirms the window's dialog: an Error toast when a check fails; otherwise the dialog closes, the
// compression defaults are kept and saved, and one create job per planned archive is submitted.
void submit(window::ArchiveWindow& window, app::AppShared& shared);

}  // namespace vitrine::add_dialog

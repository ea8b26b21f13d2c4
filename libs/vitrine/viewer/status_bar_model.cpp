/*
 * Turns volumes, archive facts, row sums and job snapshots into the short texts and palette
 * indexes of the status bar. The free functions keep no state and work from their arguments alone.
 * ListingSums is the exception: it holds two sums, each beside the stamp it was made for, and
 * walks the rows again when that stamp differs. The RowSums it returns are the input of
 * totals_text and selection_text.
 */
#include "vitrine/viewer/status_bar_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "arkiv/format.hpp"
#include "vitrine/jobs/view.hpp"
#include "vitrine/text.hpp"

namespace vitrine::viewer {

namespace {

constexpr const char* hard_drive_glyph = "\xEE\x8A\x9E";  // U+E29E

// Zero takes the plural too: 0 gives "0 files", 1 gives "1 file".
std::string plural(uint64_t count, const char* noun) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

// packed ÷ unpacked × 100 in single precision, no decimals.
std::string ratio_text(uint64_t packed, uint64_t unpacked) {
    // 512 packed of 2048 gives 25%, and a packed size above the unpacked one prints more than
    // 100%. A zero `unpacked` would divide by zero, so archive_details leaves the part out in that
    // case.
    float ratio = static_cast<float>(packed) / static_cast<float>(unpacked) * 100.0f;
    return fmt::format("{:.0f}%", ratio);
}

}  // namespace

const char* volume_glyph(osbridge::volumes::VolumeKind kind) {
    // Switching on the raw number lets a value outside the table reach the default.
    switch (static_cast<uint8_t>(kind)) {
        case 0: return hard_drive_glyph;
        case 1: return "\xEE\xA5\x96";  // U+E956 usb
        case 2: return "\xEE\x95\xA4";  // U+E564 disc
        case 3: return "\xEE\xB7\x9E";  // U+EDDE network
        case 4: return "\xEE\xA7\x84";  // U+E9C4 memory
        case 5: return "\xEE\x8A\xA0";  // U+E2A0 hard-drives
        default: return "\xEE\xB7\x9E";
    }
}

std::string drive_name(const std::filesystem::path& mount_path) {
    // Trailing separators go first because filename() of "/media/usb/" is empty, while
    // "/media/usb" yields "usb". A path made of separators alone ends up empty here and is named
    // "/".
    std::string text = mount_path.string();
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    if (text.empty()) return "/";
    std::filesystem::path last = std::filesystem::path(text).filename();
    if (last.empty() || last == "." || last == "..") return text;
    return decode_text(std::span(reinterpret_cast<const uint8_t*>(last.native().data()), last.native().size()),
                       TextEncoding::Utf8);
}

std::string drive_button_text(const osbridge::volumes::Volume* drive) {
    if (!drive) return std::string(hard_drive_glyph) + " ";
    return fmt::format("{} {}", volume_glyph(drive->kind), drive_name(drive->mount_path));
}

KeyLook key_look(bool encrypted, bool known, bool default_set) {
    const char* tooltip = default_set ? "Default password is set (Ctrl+P)" : "Set default password (Ctrl+P)";
    // A default password wins over the archive's own state. `known` counts only together with
    // `encrypted`, so a stored password for a plain archive still gives entry 8.
    if (default_set || (encrypted && known)) return {14, tooltip};
    if (encrypted) return {15, tooltip};
    return {8, tooltip};
}

std::string format_label(const arkiv::ArchiveInfo& info) {
    std::string label(arkiv::name(info.format));
    if (info.inner) label += "+" + std::string(arkiv::name(*info.inner));
    return label;
}

std::string format_tooltip(const arkiv::ArchiveInfo& info) {
    return fmt::format("{} files, {} folders", format_thousands(info.files), format_thousands(info.folders));
}

std::string archive_details(const arkiv::ArchiveInfo& info, bool unlocked, size_t levels) {
    // Collecting the parts first keeps the separator between parts that are present, whichever of
    // the optional ones are missing.
    std::vector<std::string> parts;
    parts.push_back(fmt::format("{} \u2192 {}", format_size(info.unpacked_size), format_size(info.packed_size)));
    if (info.unpacked_size != 0) parts.push_back(ratio_text(info.packed_size, info.unpacked_size));
    // Encrypted names alone are enough for this part, even when the entry flag is not set.
    if ((info.flags & arkiv::ENTRY_ENCRYPTED) != 0 || info.names_encrypted)
        parts.push_back(unlocked ? "unlocked" : "encrypted");
    if (info.solid) parts.push_back("solid");
    if (info.volumes > 1) parts.push_back(fmt::format("{} volumes", info.volumes));
    if (info.recovery_record) parts.push_back("recovery record");
    if (info.locked) parts.push_back("locked");
    if (info.comment) parts.push_back("comment");
    if (levels > 1) parts.push_back("nested");
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? " \u00b7 " : "") + parts[i];
    return text;
}

std::string selection_text(const RowSums& selected) {
    std::string counts;
    // A zero count is left out along with its "and": 0 folders and 2 files read "2 files".
    if (selected.folders) counts = plural(selected.folders, "folder");
    if (selected.files) counts += (counts.empty() ? "" : " and ") + plural(selected.files, "file");
    return fmt::format("Selected {}, {}", counts, format_size(selected.bytes));
}

std::string totals_text(const RowSums& totals) {
    return fmt::format("Total {} folders and {} in {} files", totals.folders, format_size(totals.bytes), totals.files);
}

// The stamp is the whole cache key; the listing itself is not compared. The result refers to a
// member, so a later call with a new stamp overwrites what an earlier caller still holds.
const RowSums& ListingSums::totals(const Listing& listing) {
    if (totals_stamp_ == listing.rows_stamp) return totals_;
    totals_ = {};
    // `rows` holds indices into `all_rows`, so rows that are not shown stay out of the totals.
    for (uint32_t index : listing.rows) {
        const Row& row = listing.all_rows[index];
        ++(row.is_folder ? totals_.folders : totals_.files);
        // A row without a size adds nothing to the bytes but is still counted.
        totals_.bytes += row.size.value_or(0);
    }
    totals_stamp_ = listing.rows_stamp;
    return totals_;
}

const RowSums& ListingSums::selection(const Listing& listing) {
    // The rows' stamp changes with every rebuild, which also resets the selection (a new stamp).
    if (selection_stamp_ == listing.selection.stamp()) return selection_;
    selection_ = {};
    // Counts the selected indices, including those past the rows. With 5 selected, of which 3 are
    // files, 1 is a folder and 1 lies past the end, folders become 5 - 3 = 2.
    size_t members = 0;
    listing.selection.for_each([&](size_t shown) {
        ++members;
        // The index is counted by now; returning here keeps row() from being asked for a position
        // that does not exist.
        if (shown >= listing.rows.size()) return;
        const Row& row = listing.row(shown);
        selection_.bytes += row.size.value_or(0);
        if (!row.is_folder) ++selection_.files;
    });
    // Folders are what is selected and not a file: indices past the rows count here.
    selection_.folders = members - selection_.files;
    selection_stamp_ = listing.selection.stamp();
    return selection_;
}

std::optional<TasksLook> tasks_look(const std::vector<conveyor::JobSnapshot>& window_jobs) {
    using conveyor::JobStatus;
    if (window_jobs.empty()) return std::nullopt;
    std::vector<const conveyor::JobSnapshot*> active;
    bool failed = false;
    for (const auto& job : window_jobs) {
        // Relies on the order of JobStatus: whatever is declared up to WaitingForAnswer counts as
        // active, so a status added or moved there changes the button.
        if (job.status <= JobStatus::WaitingForAnswer) active.push_back(&job);
        if (job.status == JobStatus::Failed) failed = true;
    }
    // A failure colours the button only once no job is active; until then `failed` has no effect.
    if (active.empty()) {
        size_t count = window_jobs.size();
        return TasksLook{fmt::format("{} task{} finished", count, count == 1 ? "" : "s"),
                         failed ? jobs::tone::danger : jobs::tone::green, false, std::nullopt};
    }
    // Jobs are weighted by their totals, not averaged: 60 of 100 and 40 of 300 give 100 of 400, or
    // 25%.
    uint64_t done = 0, total = 0;
    bool all_paused = true;
    for (const auto* job : active) {
        done += job->done;
        total += job->total;
        if (job->status != JobStatus::Paused) all_paused = false;
    }
    std::optional<float> fraction;
    // With a total of zero the fraction stays empty and the text carries no percentage. The cap
    // keeps it at 1 when `done` runs past `total`.
    if (total != 0)
        fraction = std::min(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)), 1.0f);
    std::string text;
    if (active.size() == 1) {
        const std::string& title = active.front()->title;
        // The first word of the title stands for a single job. Without a space find() returns npos
        // and substr keeps the whole title.
        text = title.substr(0, title.find(' '));
    } else {
        text = fmt::format("{} tasks", active.size());
    }
    if (fraction) text += fmt::format("  {:.0f}%", *fraction * 100.0f);
    // Amber needs all active jobs paused; one that is not paused keeps entry 10.
    return TasksLook{std::move(text), all_paused ? jobs::tone::amber : size_t{10}, true, fraction};
}

}  // namespace vitrine::viewer

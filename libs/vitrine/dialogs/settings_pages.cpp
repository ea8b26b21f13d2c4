/*
 * Holds the settings pages' rules apart from their drawing: which label stands for a stored value,
 * what a control shows when nothing is stored, and how a shown number is turned back into a
 * setting. The functions keep no state; the two setters write to the Config they are given, and go
 * through the matching shown_ function so that what is stored is what was on display.
 */
#include "vitrine/dialogs/settings_pages.hpp"

#include <algorithm>
#include <cmath>

namespace vitrine::dialogs {

std::string_view overwrite_label(settings::OverwriteMode mode) {
    for (const LabelledValue& item : OVERWRITE_ITEMS)
        if (item.value == static_cast<uint8_t>(mode)) return item.label;
    // An unlisted mode gets the first item's label.
    return OVERWRITE_ITEMS.front().label;
}

std::string_view level_face(uint8_t level) {
    // The last item whose level is not above the stored one names its range.
    std::string_view face = LEVEL_ITEMS.front().label;
    // Relies on the items being in ascending order: with values 1, 3 and 5, level 4 takes the
    // label of 3. A level below them all keeps the first label.
    for (const LabelledValue& item : LEVEL_ITEMS)
        if (item.value <= level) face = item.label;
    return face;
}

std::vector<arkiv::Format> writable_formats() {
    std::vector<arkiv::Format> formats;
    for (const arkiv::FormatInfo& info : arkiv::FORMATS)
        if (info.writer != arkiv::WriterKind::None) formats.push_back(info.format);
    return formats;
}

double reserve_gb(uint64_t bytes) { return static_cast<double>(bytes) / BYTES_PER_GB; }

uint64_t reserve_bytes(double gb) {
    // NaN fails both comparisons and would pass a plain clamp.
    if (!(gb > 0)) return 0;
    // Capped before the cast, because converting a double too large for the integer is undefined;
    // infinity ends at the cap too.
    return static_cast<uint64_t>(std::min(gb, double(MAX_RESERVE_GB)) * BYTES_PER_GB);
}

long page_processor_count(long reported) { return reported > 0 ? reported : 8; }

uint32_t shown_threads(const settings::Config& jobs, long processors) {
    if (jobs.threads_per_job) return *jobs.threads_per_job;
    // Half the processors, rounded down: 8 give 4 and 4 give 2, while 3 or fewer give 1.
    return processors > 3 ? static_cast<uint32_t>(processors / 2) : 1;
}

int threads_slider_max(long processors) {
    // Never below 1, the slider's low end, and capped before narrowing to int.
    return processors < 2 ? 1 : static_cast<int>(std::min<long>(processors, 1L << 20));
}

void set_automatic_threads(settings::Config& jobs, bool automatic, long processors) {
    if (automatic) jobs.threads_per_job.reset();
    else jobs.threads_per_job = shown_threads(jobs, processors);
}

uint32_t shown_memory_mib(const settings::Config& jobs) {
    if (!jobs.memory_limit) return DEFAULT_MEMORY_MIB;
    // Rounds down to whole MiB, then clamps in 64 bits so the narrowing loses nothing.
    uint64_t mib = *jobs.memory_limit / 1048576;
    return static_cast<uint32_t>(std::clamp<uint64_t>(mib, MIN_MEMORY_MIB, MAX_MEMORY_MIB));
}

void set_memory_limited(settings::Config& jobs, bool limited) {
    if (limited) jobs.memory_limit = uint64_t(shown_memory_mib(jobs)) * 1048576;
    else jobs.memory_limit.reset();
}

// 300 points available give 90; below 290 the result stays at 80, above 370 at 160.
float slider_width(float available) { return std::clamp(available - 210.0f, 80.0f, 160.0f); }

float folder_line_width(float available, bool folder_set) {
    return std::max(60.0f, available - (folder_set ? 148.0f : 86.0f));
}

FolderLine folder_line(const std::optional<std::filesystem::path>& folder, FolderState state) {
    if (!folder || state == FolderState::Unset)
        return {"System default", true, false, "Using the operating system temporary folder"};
    switch (state) {
        case FolderState::Available:
            return {folder->string(), false, false, "Temporary files go into a zarnik subfolder here"};
        case FolderState::Unavailable:
            return {folder->string(), true, true, "Folder unavailable; the system temporary folder is used"};
        default: return {folder->string(), true, false, "Checking whether the folder is available"};
    }
}

}  // namespace vitrine::dialogs

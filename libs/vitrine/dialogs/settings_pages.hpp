// What the General and Performance pages of the settings window show and store, apart from their
// drawing: the option lists, the closed faces of the drop-down lists, the unit conversions, the
// values derived from the jobs table and the widths of the page's lines.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "arkiv/format.hpp"
#include "vitrine/settings/model.hpp"

namespace vitrine::dialogs {

struct LabelledValue {
    uint8_t value;
    std::string_view label;
};

inline constexpr std::array<LabelledValue, 3> SETTINGS_TABS{{{0, "General"}, {1, "Performance"}, {2, "File types"}}};
inline constexpr std::array<LabelledValue, 3> THEME_OPTIONS{{{0, "System"}, {1, "Light"}, {2, "Dark"}}};
inline constexpr std::array<LabelledValue, 5> OVERWRITE_ITEMS{
    {{0, "Ask"}, {1, "Overwrite"}, {2, "Skip"}, {3, "Rename"}, {4, "Newer only"}}};
inline constexpr std::array<LabelledValue, 6> LEVEL_ITEMS{
    {{0, "Store"}, {1, "Fastest"}, {3, "Fast"}, {5, "Normal"}, {7, "Good"}, {9, "Best"}}};

// The label of the mode in the "Existing files" list.
std::string_view overwrite_label(settings::OverwriteMode mode);
// The closed face of the "Default level" list: the stored level named by its range (4 is "Fast").
std::string_view level_face(uint8_t level);
// The formats the "Default format" list offers: every writable one, in the format table's order.
std::vector<arkiv::Format> writable_formats();

// Stores a pick in a field; true when it differs from what the field held.
template <class T>
bool pick(T& field, T value) {
    if (field == value) return false;
    field = value;
    return true;
}

// The shrink-extract reserve is edited in units of 2^30 bytes, from 0 to 1024 of them.
inline constexpr double BYTES_PER_GB = 1073741824.0;
inline constexpr float MAX_RESERVE_GB = 1024.0f;
double reserve_gb(uint64_t bytes);
// The bytes of a reserve given in GB, kept within the bounds; the fraction of a byte is dropped.
uint64_t reserve_bytes(double gb);

// The processor count the Performance page plans with: what the system reports, 8 when it reports
// nothing usable.
long page_processor_count(long reported);
// The count the disabled threads slider shows: the setting, else half the processors above 3,
// else 1.
uint32_t shown_threads(const settings::Config& jobs, long processors);
// The top of the threads slider: the processor count, 1 below 2.
int threads_slider_max(long processors);
// "Automatic" ticked clears the count; unticked keeps the count the slider showed.
void set_automatic_threads(settings::Config& jobs, bool automatic, long processors);

inline constexpr uint32_t MIN_MEMORY_MIB = 64, MAX_MEMORY_MIB = 16384, DEFAULT_MEMORY_MIB = 512;
// The MiB the memory slider shows: the limit within the slider's range, 512 without one.
uint32_t shown_memory_mib(const settings::Config& jobs);
// "Limit per job" ticked stores the shown MiB as bytes; unticked removes the limit.
void set_memory_limited(settings::Config& jobs, bool limited);

// The width of the page's sliders: the cell's available width less 210 points, within 80..160.
float slider_width(float available);
// The least width of the temporary-folder line: the available width less the room of its buttons
// (86 points for Browse… alone, 148 with Reset), never below 60.
float folder_line_width(float available, bool folder_set);

// What is known of the temporary folder: none set, or a set one's state.
enum class FolderState : uint8_t { Unset, Available, Unavailable, Checking };

// The temporary-folder line: its text, drawn weak and struck through as said, and its hover text.
struct FolderLine {
    std::string text;
    bool weak = false, struck = false;
    std::string_view hover;
};
FolderLine folder_line(const std::optional<std::filesystem::path>& folder, FolderState state);

// The hover texts of the Performance page.
inline constexpr std::string_view PRIORITY_HOVER =
    "Runs each job's worker thread at background priority. Codec helper threads may keep normal priority. "
    "Applies to jobs when they start.";
inline constexpr std::string_view MEMORY_HOVER =
    "Checks XZ/LZMA/lzip encoder estimates; limits XZ/LZMA decoders and managed RAR writer allocations. ZIP/7z "
    "writes avoid parallel entry buffers. Other codec workspaces and total process memory are not capped. May "
    "reduce parallelism. Applies to jobs when they start.";
inline constexpr std::string_view TEMP_FOLDER_HOVER =
    "Used for files opened from archives and nested archives. Archive creation and updates stage next to their "
    "destination.";

}  // namespace vitrine::dialogs

// The Compression tab: algorithm, recovery record, RAR features and what to do when done.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "vitrine/add_dialog/availability.hpp"
#include "vitrine/add_dialog/controls.hpp"
#include "vitrine/add_dialog/sections.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/widgets/report.hpp"

namespace vitrine::add_dialog {

namespace {

constexpr uint64_t MiB = 1048576;
// Position i here is entry i + 1 in the combo box, after "Automatic".
constexpr std::array<uint64_t, 9> dictionary_sizes{MiB,      2 * MiB,  4 * MiB,   8 * MiB,   16 * MiB,
                                                   32 * MiB, 64 * MiB, 256 * MiB, 1024 * MiB};
// MiB is 64 bits wide, so 4096 * MiB = 4294967296 does not overflow.
constexpr std::array<uint64_t, 5> solid_block_sizes{16 * MiB, 64 * MiB, 256 * MiB, 1024 * MiB, 4096 * MiB};

// A combo box of "Automatic" and sizes bound to an optional size.
void size_combo(const char* id, float width, std::optional<uint64_t>& value, std::span<const uint64_t> sizes,
                bool enabled) {
    std::vector<std::string> labels{"Automatic"};
    // A set size starts with no entry marked. If it matches none of the listed sizes, say one
    // loaded from a profile, no entry is marked but the closed box still shows its label.
    std::optional<size_t> selected = value ? std::nullopt : std::optional<size_t>(0);
    for (size_t i = 0; i < sizes.size(); ++i) {
        labels.push_back(size_label(sizes[i]));
        // The "Automatic" entry shifts the list by one: 16 MiB is sizes[4], so entry 5 is marked,
        // and picking entry 5 reads sizes[4] back.
        if (value == sizes[i]) selected = i + 1;
    }
    if (auto picked = combo(id, width, size_label(value), labels, selected, enabled))
        value = *picked == 0 ? std::nullopt : std::optional<uint64_t>(sizes[*picked - 1]);
}

// Starts a row, writes the label and moves on to the second column, so the control drawn next
// lands beside it.
void grid_label(const char* text) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    widgets::report_item(widgets::ItemKind::Text, text);
    ImGui::TableNextColumn();
}

}  // namespace

// Draws one row per setting and writes changes straight into the dialog.
void algorithm_section(AddDialog& d, const DialogPalette&, float combo_width, float slider_width) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(px(6), px(5)));
    if (!ImGui::BeginTable("add_algorithm", 2)) {
        // When BeginTable() returns false, EndTable() must not be called, but the pushed style
        // still has to be popped.
        ImGui::PopStyleVar();
        return;
    }
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, px(96));
    ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);

    grid_label("Level");
    // The slider needs an int, so it edits a copy; its range of 0 to 9 makes the cast back
    // lossless.
    int level = d.level;
    ImGui::SetNextItemWidth(slider_width);
    if (ImGui::SliderInt("##add_level_slider", &level, 0, 9)) d.level = uint8_t(level);
    ImGui::SameLine();
    std::string level_text = std::string(level_name(d.level)) + " (" + std::to_string(d.level) + ")";
    ImGui::TextUnformatted(level_text.c_str());
    widgets::report_item(widgets::ItemKind::Text, level_text);

    grid_label("Method");
    auto methods = offered_methods(d.format);
    std::vector<std::string> labels{"Automatic"};
    // A method this format does not offer marks no entry, and the box then reads "Automatic", the
    // same fallback effective_method() makes. d.method itself stays until the user picks
    // something.
    std::optional<size_t> selected = d.method == arkiv::Method::Automatic ? std::optional<size_t>(0) : std::nullopt;
    for (size_t i = 0; i < methods.size(); ++i) {
        labels.emplace_back(method_label(methods[i]));
        if (methods[i] == d.method) selected = i + 1;
    }
    std::string shown = "Automatic";
    if (!methods.empty() && selected && *selected > 0) shown = labels[*selected];
    if (auto picked = combo("##add_method", combo_width, shown, labels, selected, !methods.empty()))
        d.method = *picked == 0 ? arkiv::Method::Automatic : methods[*picked - 1];

    grid_label("Dictionary");
    // An unavailable setting is drawn disabled but keeps its value, so it is back when the format
    // offers it again.
    size_combo("##add_dict", combo_width, d.dictionary, dictionary_sizes, available(d, Option::Dictionary));
    grid_label("Solid block");
    size_combo("##add_block", combo_width, d.solid_block, solid_block_sizes, available(d, Option::SolidBlock));

    grid_label("Threads");
    long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf() gives -1 when the processor count is unknown; the slider then goes up to 8.
    int most = processors > 0 ? int(processors) : 8;
    // Limits only what is shown: 32 threads from a profile appear as 8 on an 8-processor machine,
    // and d.threads stays 32 until the slider is moved. Zero means automatic.
    int threads = int(std::min<uint32_t>(d.threads, uint32_t(most)));
    ImGui::SetNextItemWidth(slider_width);
    if (ImGui::SliderInt("##add_threads", &threads, 0, most, threads == 0 ? "Automatic" : "%d"))
        d.threads = uint32_t(threads);
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

// The percentage follows its own availability, so it is greyed out until the recovery box is
// ticked for a RAR archive.
void recovery_section(AddDialog& d, const DialogPalette& p, float slider_width) {
    Availability record = availability(d, Option::Recovery);
    check_box(p, d.recovery, "Add recovery record", record.available, {}, record.reason);
    ImGui::BeginDisabled(!available(d, Option::RecoveryPercent));
    // Brings a stored value into the slider's range for display, so 0 shows as 1 %. The dialog
    // changes only when the user moves the slider.
    int percent = std::clamp<int>(d.recovery_percent, 1, 10);
    ImGui::SetNextItemWidth(slider_width);
    if (ImGui::SliderInt("##add_recovery", &percent, 1, 10, "%d %%")) d.recovery_percent = uint8_t(percent);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::TextColored(p.text_muted.vec(), "of archive size");
}

void rar_features_section(AddDialog& d, const DialogPalette& p) {
    // A local value, ticked for RAR and always drawn disabled, so nothing in the dialog depends on
    // this box.
    bool blake = d.format == arkiv::Format::Rar;
    Availability blake_reason = availability(d, Option::Blake2);
    check_box(p, blake, "Use BLAKE2 file checksums", false, {}, blake_reason.reason);
    Availability quick = availability(d, Option::QuickOpen);
    // The two texts serve different states: the first explains the option, the second why it is
    // unavailable.
    check_box(p, d.quick_open, "Add quick open information", quick.available,
              "Stores a copy of the file headers at the end so large archives list faster", quick.reason);
    Availability refs = availability(d, Option::FileRefs);
    check_box(p, d.file_refs, "Save identical files as references", refs.available,
              "A file identical to one already added is stored as a link to it. Extracting it alone still works, "
              "but needs the original from the archive.",
              refs.reason);
}

// The two choices exclude each other through the one when_done value. OpenFolder is the value that
// makes after_create_worker() call its reveal hook.
void when_done_section(AddDialog& d, const DialogPalette& p) {
    radio_option(p, d.when_done, WhenDone::Nothing, "Do nothing");
    radio_option(p, d.when_done, WhenDone::OpenFolder, "Show the archive in its folder");
}

}  // namespace vitrine::add_dialog

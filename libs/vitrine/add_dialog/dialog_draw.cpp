// The add dialog's modal: the existing-archive notice, the tab bar and the open tab, the button row,
// the password editor above it, the toasts, closing and confirming.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <string>

#include "vitrine/add_dialog/add_dialog.hpp"
#include "vitrine/add_dialog/availability.hpp"
#include "vitrine/add_dialog/controls.hpp"
#include "vitrine/add_dialog/sections.hpp"
#include "vitrine/add_dialog/submission.hpp"
#include "vitrine/app/shared.hpp"
#include "vitrine/dialogs/modal.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::add_dialog {

namespace {

// Counted from the first frame that draws the toast, not from when it was queued; draw_toasts sets
// the expiry.
constexpr double toast_seconds = 4.0;

// Indexed by tab number, in step with TAB_LABELS and the cases of tab_contents; a change in order
// has to be made in all three.
constexpr std::array<const char*, 6> tab_glyphs{glyph::sliders, glyph::gauge, glyph::files,
                                                glyph::clock,   glyph::chat,  glyph::bookmark};

// Mixes each channel, alpha included, linearly. The half rounds to the nearest value: 200 towards
// 100 at 0.6 gives 140.5, stored as 140.
Color blend(Color from, Color to, float t) {
    auto mix = [t](uint8_t a, uint8_t b) { return uint8_t(std::clamp(a + (b - a) * t + 0.5f, 0.0f, 255.0f)); };
    return {mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b), mix(from.a, to.a)};
}

// The workers' answers: a saved password fills the open editor; a comment file replaces the comment.
void drain_workers(AddDialog& d) {
    // Takes the answers that are ready and stops at the first empty receive, so a frame does not
    // wait for a worker.
    while (auto answer = d.workers.answers.try_recv()) {
        if (auto* read = std::get_if<SavedPasswordRead>(&*answer)) {
            // The ticket drops an answer to an earlier request, and the editor may have been
            // closed since the request was made.
            if (read->ticket == d.workers.password_ticket && read->secret && d.password_edit) {
                // Both fields are filled, so the confirmation matches without being typed again.
                d.password_edit->password.assign(read->secret->view());
                d.password_edit->password_confirm.assign(read->secret->view());
            }
        } else {
            auto& comment = std::get<CommentRead>(*answer);
            // On failure the comment already in the dialog is kept, and the error is shown as a
            // toast.
            if (comment.text) d.comment = std::move(*comment.text);
            else d.push_toast(ToastKind::Error, comment.text.error());
        }
    }
}

// "{name} exists and will be updated", once per new output path.
void check_existing_output(AddDialog& d) {
    // Separate archives, or a blank name or folder, give no single path to check. Forgetting the
    // last path means it is checked, and can warn, again once it returns.
    if (d.separate || trim(d.name).empty() || trim(d.folder).empty()) {
        d.checked_output.reset();
        return;
    }
    auto output = d.output_path();
    if (!output) {
        d.checked_output.reset();
        return;
    }
    // This runs on each frame, so the disk is asked only when the path differs from the last one
    // checked.
    if (d.checked_output == *output) return;
    // Remembered whether or not the file exists, so a path with nothing there is not probed again
    // either.
    d.checked_output = *output;
    if (d.env.exists(*output)) {
        // A path that ends in a separator has no file name, so the whole path is shown instead.
        std::string name = output->filename().empty() ? output->string() : output->filename().string();
        d.push_toast(ToastKind::Warning, name + " exists and will be updated");
    }
}

// Lays the tabs out in points and scales them only when placing and painting. A first pass
// measures the labels, because the spacing depends on their total; the second handles the click,
// the fade and the painting of each tab in turn.
void tab_bar(AddDialog& d, const DialogPalette& p, float width) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    ImVec2 origin = ImGui::GetCursorScreenPos();
    ImVec2 end(origin.x + px(width), origin.y + px(48));
    painter->AddRectFilled(origin, end, p.tone1.packed(), px(12), ImDrawFlags_RoundCornersTop);
    painter->AddLine(ImVec2(origin.x, end.y - 0.5f), ImVec2(end.x, end.y - 0.5f), p.tone2.packed(), 1.0f);
    ImFont* font = host::fonts()[TextStyle::Body];
    std::array<float, 6> label_widths{};
    float total = 0;
    for (size_t i = 0; i < 6; ++i) {
        // Measured in pixels, then divided by the scale, so that it can be added to `width` and
        // the spacing, which are in points.
        label_widths[i] = font->CalcTextSizeA(px(13), FLT_MAX, 0, TAB_LABELS[i].data()).x / host::ui_scale();
        total += label_widths[i];
    }
    TabSpacing spacing = tab_spacing(width, total);
    // Six tabs, each its label plus one padding, with five gaps between them.
    float run = total + 6 * spacing.padding + 5 * spacing.gap;
    // Centres the run but keeps 8 points on the left: a width of 700 with a run of 620 starts at
    // 40, while a run of 690 would start at 5 and is moved to 8.
    float x = std::max((width - run) / 2, 8.0f);
    for (size_t i = 0; i < 6; ++i) {
        float tab_width = label_widths[i] + spacing.padding;
        ImVec2 min(origin.x + px(x), origin.y + px(9));
        ImVec2 max(min.x + px(tab_width), min.y + px(30));
        ImGui::SetCursorScreenPos(min);
        ImGui::PushID(int(i));
        if (ImGui::InvisibleButton("tab", ImVec2(px(tab_width), px(30)))) {
            d.tab = uint8_t(i);
            // The tabs before this one were drawn with the old choice this frame.
            host::request_repaint_after(0);
        }
        ImGuiID id = ImGui::GetItemID();
        ImGui::PopID();
        // Compared after the click is handled, so the clicked tab is already drawn as selected.
        bool selected = d.tab == i;
        bool hovered = ImGui::IsItemHovered();
        // The same stored fade as the icon buttons in controls.cpp use, with its own copy of the
        // 0.12 second duration. It keeps running for the selected tab, though only the others
        // paint it.
        float* hover = ImGui::GetStateStorage()->GetFloatRef(id, 0);
        float target = hovered ? 1.0f : 0.0f;
        if (*hover != target) {
            float step = ImGui::GetIO().DeltaTime / 0.12f;
            *hover = target > *hover ? std::min(target, *hover + step) : std::max(target, *hover - step);
            host::request_repaint_after(0);
        }
        Color icon = p.text_muted, text = p.text_muted;
        if (selected) {
            painter->AddRectFilled(min, max, p.tone3.packed(), px(8));
            icon = p.accent_soft;
            text = p.text;
        } else if (*hover > 0) {
            painter->AddRectFilled(min, max, p.tone3.faded(0.55f * *hover).packed(), px(8));
            icon = blend(p.text_muted, p.text, 0.6f * *hover);
            text = blend(p.text_muted, p.text, 0.7f * *hover);
        }
        // The selected tab takes its glyph from the filled icon font, the others from the body
        // font, so the glyph is measured again with the font in use.
        ImFont* icon_font = selected ? host::fonts().icon_fill : font;
        ImVec2 glyph_size = icon_font->CalcTextSizeA(px(14.5f), FLT_MAX, 0, tab_glyphs[i]);
        // The tab's padding is split around its contents: the icon is centred at 0.375 of it and
        // the label starts at 0.675, which leaves 0.325 on the right. With a padding of 40 those
        // are 15, 27 and 13 points.
        painter->AddText(
            icon_font, px(14.5f),
            ImVec2(min.x + px(0.375f * spacing.padding) - glyph_size.x / 2, min.y + (px(30) - glyph_size.y) / 2),
            icon.packed(), tab_glyphs[i]);
        ImVec2 label_size = font->CalcTextSizeA(px(13), FLT_MAX, 0, TAB_LABELS[i].data());
        painter->AddText(font, px(13),
                         ImVec2(min.x + px(0.675f * spacing.padding), min.y + (px(30) - label_size.y) / 2),
                         text.packed(), TAB_LABELS[i].data());
        widgets::report_rect(widgets::ItemKind::Tab, TAB_LABELS[i], min, max);
        x += tab_width + spacing.gap;
    }
    // The tabs moved the cursor about, so it is put at the bar's lower left corner. The empty item
    // then makes ImGui count the full width of the bar as content.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, end.y));
    ImGui::Dummy(ImVec2(px(width), 0));
}

// Draws the open tab in a transparent child window `height` points high. The sections edit the
// dialog's state directly; only removing a source and saving profiles are carried out here.
void tab_contents(AddDialog& d, const DialogPalette& p, app::AppShared& shared, float height) {
    // The tab number is part of the child's id, so each tab keeps its own scroll position.
    std::string id = "add_tab_" + std::to_string(d.tab);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    bool open = ImGui::BeginChild(id.c_str(), ImVec2(0, px(height)));
    // BeginChild has already read the padding, so it is popped here and does not reach windows
    // opened by the sections.
    ImGui::PopStyleVar();
    if (open) {
        // Tabs other than the first keep 12 points free on the right, for wrapped text here and
        // for item widths below.
        if (d.tab != 0) ImGui::PushTextWrapPos(ImGui::GetContentRegionAvail().x - px(12));
        float available_width = ImGui::GetContentRegionAvail().x / host::ui_scale() - (d.tab == 0 ? 0 : 12);
        ImGui::PushItemWidth(px(available_width));
        switch (d.tab) {
            case 0: {
                float label_width = available_width >= 610 ? 114 : 104;
                name_row(d, p, label_width);
                // Replaces the normal item spacing with 2 points, which keeps the name and folder
                // rows close together.
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + px(2));
                save_to_row(d, p, label_width);
                ImGui::Dummy(ImVec2(0, px(4)));
                option_column_rows(d, p, label_width, option_columns(available_width));
                ImGui::Dummy(ImVec2(0, px(6)));
                dialogs::begin_box({.fill = p.tone8, .border = p.tone8, .rounding = 10, .margin = 10});
                encryption_row(d, p);
                dialogs::end_box();
                break;
            }
            case 1: {
                // 36 percent of the width within limits: 700 gives 252, 400 would give 144 and is
                // raised to 180, 1000 is lowered to 320.
                float slider = std::clamp(0.36f * available_width, 180.0f, 320.0f);
                begin_section(p, "ALGORITHM");
                // Widths are handed to the sections in pixels, the first of them capped at 280
                // points.
                algorithm_section(d, p, px(std::min(slider, 280.0f)), px(slider));
                end_section();
                begin_section(p, "RECOVERY");
                recovery_section(d, p, px(slider));
                end_section();
                begin_section(p, "RAR FEATURES");
                rar_features_section(d, p);
                end_section();
                begin_section(p, "WHEN DONE");
                when_done_section(d, p);
                end_section();
                break;
            }
            case 2: {
                begin_section(p, "FILES TO ADD");
                // The list takes 36 percent of the tab's height, from 100 to 260 points; a height
                // of 500 gives 180.
                auto removal = files_to_add_section(d, p, std::clamp(0.36f * height, 100.0f, 260.0f));
                end_section();
                // The section only reports which row to remove. Erasing after it has finished
                // keeps the list unchanged while it is being drawn, and the index is checked
                // before use.
                if (removal && *removal < d.sources.size())
                    d.sources.erase(d.sources.begin() + std::ptrdiff_t(*removal));
                begin_section(p, "EXCLUDE");
                exclude_section(d, p);
                end_section();
                begin_section(p, "PATHS");
                paths_section(d, p);
                end_section();
                break;
            }
            case 3:
                begin_section(p, "INCLUDE FILES");
                include_files_section(d, p);
                end_section();
                begin_section(p, "ARCHIVE NAME");
                archive_name_section(d, p);
                end_section();
                begin_section(p, "ARCHIVE TIME");
                archive_time_section(d, p);
                end_section();
                break;
            case 4: comment_section(d, p); break;
            default:
                // The settings are written only in a frame where the tab returns true.
                if (profiles_tab(d, p, shared.settings)) {
                    std::optional<std::string> unreported;  // a failed save is not reported
                    shared.settings.save(unreported);
                }
                break;
        }
        ImGui::PopItemWidth();
        if (d.tab != 0) ImGui::PopTextWrapPos();
    }
    // ImGui requires this even when BeginChild returned false, so it stays outside the condition,
    // as does the colour pop.
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

// The toasts above the dialog's bottom-left corner, oldest first.
void draw_toasts(AddDialog& d, const DialogPalette& p, host::Host& host, uint64_t window_id, ImVec2 dialog_min,
                 ImVec2 dialog_max, float width) {
    // Runs after the dialog's window has ended, so the dialog's corners come in as arguments. The
    // toasts share one borderless window, each in its own box.
    double now = host.input_time();
    // The clock of a new toast starts here. It also means that every toast has an expiry by the
    // time the next statement reads it.
    for (Toast& toast : d.toasts)
        if (!toast.expiry) toast.expiry = now + toast_seconds;
    std::erase_if(d.toasts, [now](const Toast& t) { return *t.expiry <= now; });
    if (d.toasts.empty()) return;
    // Without input no frame would be due, so it asks for one every 0.2 seconds; a toast may
    // therefore stay slightly past its time.
    host.repaint_after(0.2);
    // 240 points narrower than the dialog, within limits: 600 gives 360, 400 is raised to 200 and
    // 800 is lowered to 460.
    float toast_width = px(std::clamp(width - 240, 200.0f, 460.0f));
    std::string id = "add_toasts##" + std::to_string(window_id);
    // The pivot (0, 1) pins the window's lower left corner, so the stack grows upwards as toasts
    // are added.
    ImGui::SetNextWindowPos(ImVec2(dialog_min.x + px(24), dialog_max.y - px(14)), ImGuiCond_Always, ImVec2(0, 1));
    ImGui::SetNextWindowSize(ImVec2(toast_width, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(id.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    // Repeated on each frame, because the modals would otherwise cover the toasts when they come
    // to the front.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    widgets::ReportScope scope("add_toasts");
    // Only noted inside the loop and erased after it, so the references and indexes in use there
    // stay valid.
    std::optional<size_t> dismissed;
    for (size_t i = 0; i < d.toasts.size(); ++i) {
        const Toast& toast = d.toasts[i];
        ImGui::PushID(int(i));
        Color kind = toast.kind == ToastKind::Success   ? p.success
                     : toast.kind == ToastKind::Warning ? p.warning
                     : toast.kind == ToastKind::Error   ? p.error
                                                        : p.info;
        // Warnings and plain information share one icon and differ only in colour.
        const char* icon = toast.kind == ToastKind::Success ? glyph::check_circle
                           : toast.kind == ToastKind::Error ? glyph::warning_circle
                                                            : glyph::info;
        dialogs::begin_box({.fill = p.tone1, .border = p.tone2, .rounding = 10, .margin = 9});
        ImGui::PushFont(host::fonts().icon_fill);
        ImGui::TextColored(kind.vec(), "%s", icon);
        ImGui::PopFont();
        ImGui::SameLine();
        // Keeps 80 points of the toast's width free of text, which leaves room for the dismiss
        // button.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + toast_width - px(80));
        ImGui::TextColored(p.text.vec(), "%s", toast.text.c_str());
        ImGui::PopTextWrapPos();
        widgets::report_item(widgets::ItemKind::Text, toast.text);
        ImGui::SameLine(std::max(toast_width - px(40), ImGui::GetCursorPosX()));
        if (icon_button(p, glyph::cross, 20, "Dismiss")) dismissed = i;
        dialogs::end_box();
        ImGui::PopID();
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    if (dismissed) d.toasts.erase(d.toasts.begin() + std::ptrdiff_t(*dismissed));
}

bool can_encrypt(const AddDialog& d) { return available(d, Option::Password); }

// Needs an open editor, since it dereferences `password_edit`. It draws the editor, turns its
// outcome into changes to the dialog's password, and closes it for any outcome but None.
void editor_modal(window::ArchiveWindow& window, AddDialog& d, const DialogPalette& p, app::AppShared& shared) {
    // The window's width less 32 points, held between 320 and 390.
    float width = std::clamp(ImGui::GetMainViewport()->Size.x / host::ui_scale() - 32, 320.0f, 390.0f);
    std::string id = "add_password_modal##" + std::to_string(window.id);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, p.surface.vec());
    ImGui::PushStyleColor(ImGuiCol_Border, p.border.vec());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, px(12));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(20), px(20)));
    // The 20 points of padding on both sides are taken off the width here, so 390 leaves 350 for
    // the contents.
    dialogs::ModalFrame frame = dialogs::begin_modal(id.c_str(), width - 40, true);
    EditorOutcome outcome;
    {
        widgets::ReportScope scope("add_password_modal");
        DialogStyle style(p, 10);
        outcome = password_editor(d, p, shared.settings.saved_passwords);
    }
    dialogs::end_modal();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    // Dismissing counts as Cancel only if no button was used in the same frame; an explicit choice
    // wins.
    if (frame.dismissed && outcome == EditorOutcome::None) outcome = EditorOutcome::Cancel;
    // The warnings below apply only when the session has a default password and the current
    // options allow a password. It is worked out before the switch changes the dialog.
    const bool session_default = shared.default_password.has_value() && can_encrypt(d);
    switch (outcome) {
        // Returns with the editor still open. The other outcomes leave the switch and reach the
        // clean-up at the end.
        case EditorOutcome::None: return;
        case EditorOutcome::Cancel: break;
        case EditorOutcome::RemovePassword:
            d.password.clear();
            d.password_confirm.clear();
            if (session_default) d.warn_default_password_cleared();
            break;
        case EditorOutcome::Apply: {
            // Read before the edit is applied, so that the warning appears only when a password
            // that was set has become empty.
            bool had_password = !d.password.empty();
            d.apply_password_edit(*d.password_edit);
            if (had_password && d.password.empty() && session_default) d.warn_default_password_cleared();
            break;
        }
    }
    // The field ids are stored in the editor's state, so this has to come before the reset.
    widgets::forget_secret_fields(std::array{d.password_edit->password_field, d.password_edit->confirm_field});
    d.password_edit.reset();
}

}  // namespace

// Draws one frame of the dialog, if the window has one. Worker answers and the output check come
// first, so their results show in this frame; then the dialog, the password editor and the toasts
// are drawn, and a confirmed dialog is submitted last. Button presses are only noted while drawing
// and acted on after the modal has ended.
void show(window::ArchiveWindow& window, host::Host& host, app::AppShared& shared) {
    if (!window.add_dialog) return;
    AddDialog& d = *window.add_dialog;
    drain_workers(d);
    const DialogPalette& p = dialog_palette(host::dark());
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float width = dialog_width(viewport->Size.x / host::ui_scale());
    const float height = content_height(viewport->Size.y / host::ui_scale());
    check_existing_output(d);

    // The window's id makes the modal's id unique for each archive window.
    std::string id = "add_dialog##" + std::to_string(window.id);
    bool confirm = false, cancel = false;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, p.surface.vec());
    ImGui::PushStyleColor(ImGuiCol_Border, p.border.vec());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, px(12));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    dialogs::ModalFrame frame = dialogs::begin_modal(id.c_str(), width, !d.password_edit);
    // Popped before the contents are drawn, so the zero padding applies to the dialog's own window
    // and not to those opened inside it.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    // Read while the dialog is the current window; draw_toasts needs the corners after it has
    // ended.
    ImVec2 dialog_min = ImGui::GetWindowPos();
    ImVec2 dialog_max(dialog_min.x + ImGui::GetWindowSize().x, dialog_min.y + ImGui::GetWindowSize().y);
    {
        widgets::ReportScope scope("add_dialog");
        DialogStyle style(p, 8);
        tab_bar(d, p, width);
        // Insets the body by 24 points and leaves 18 below the tab bar. ImGui has already added
        // the item spacing, so that is subtracted.
        ImGui::SetCursorPos(ImVec2(px(24), ImGui::GetCursorPosY() + px(18) - ImGui::GetStyle().ItemSpacing.y));
        ImGui::BeginGroup();
        ImGui::PushItemWidth(px(width - 48));
        ImGui::BeginChild("add_body", ImVec2(px(width - 48), px(height)));
        tab_contents(d, p, shared, height);
        ImGui::EndChild();
        ImGui::PopItemWidth();
        ImGui::Dummy(ImVec2(0, px(12)));
        std::string label = create_label(d);
        // Repeats the width rule of primary_button, because the row has to be placed before its
        // buttons are drawn.
        float primary = std::max(px(84), ImGui::CalcTextSize(label.c_str()).x + px(24));
        // 74 is the default minimum width of secondary_button. At scale 1 with a label 50 pixels
        // wide, the row is 84 + 74 + 8 = 166 pixels.
        float row = primary + px(74) + ImGui::GetStyle().ItemSpacing.x;
        // Ends the row 24 points from the dialog's right edge, matching the left inset.
        ImGui::SetCursorPosX(px(width - 24) - row);
        if (secondary_button(p.text, p.tone5, "Cancel")) cancel = true;
        ImGui::SameLine();
        if (primary_button(p, label.c_str(), can_create(d))) confirm = true;
        ImGui::Dummy(ImVec2(0, px(18) - ImGui::GetStyle().ItemSpacing.y));
        ImGui::EndGroup();
    }
    dialogs::end_modal();

    // While the password editor is open, a dismissal does not close the dialog beneath it; only
    // Cancel does.
    if ((frame.dismissed && !d.password_edit) || cancel) {
        // This destroys the object `d` refers to, so the function has to return at once.
        window.add_dialog.reset();
        return;
    }
    // Also reached in the frame in which a tab opens the editor. It comes after end_modal, so the
    // editor is a window of its own above the dialog.
    if (d.password_edit) editor_modal(window, d, p, shared);
    // Drawn after the editor, so bringing the toasts to the front puts them above both modals.
    draw_toasts(d, p, host, window.id, dialog_min, dialog_max, width);
    // Last on purpose: nothing in this function uses `d` after the submission has run.
    if (confirm) submit(window, shared);
}

}  // namespace vitrine::add_dialog

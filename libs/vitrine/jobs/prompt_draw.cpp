// The prompt frame of a window's job questions, the overwrite question and the password question.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "codecs/utf8.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/jobs/draw.hpp"
#include "vitrine/jobs/text_draw.hpp"
#include "vitrine/text.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"
#include "vitrine/widgets/report.hpp"
#include "vitrine/widgets/widgets.hpp"
#include "vitrine/window/archive_window.hpp"

namespace vitrine::jobs {

namespace {

// An absent time gives an empty string, which file_column turns into a blank line. Seconds and
// nanoseconds are added before the cast, which drops what is finer than the system clock's tick.
std::string local_time(const std::optional<arkiv::Timestamp>& time) {
    if (!time) return {};
    using namespace std::chrono;
    return format_local_time(system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(time->seconds) + nanoseconds(time->nanoseconds))));
}

// A width of 0 lets ImGui fit the button to its label; the height is fixed at 28 points.
bool button(const char* label) {
    bool clicked = ImGui::Button(label, ImVec2(0, 28 * host::ui_scale()));
    widgets::report_item(widgets::ItemKind::Button, label);
    return clicked;
}

bool check_box(const char* label, bool& value) {
    bool changed = ImGui::Checkbox(label, &value);
    widgets::report_item(widgets::ItemKind::Check, label);
    return changed;
}

// One side of the overwrite question.
void file_column(const char* label, const std::string& size, const std::string& date, Color date_colour,
                 const WindowPalette& palette, float width) {
    ImGui::BeginGroup();
    // An empty item of full width holds the group open, so the second column starts at the same
    // place however short the texts are.
    ImGui::Dummy(ImVec2(width, 0));
    text(label, 11.5f, palette[tone::muted]);
    text(size, 13, palette[tone::strong], width);
    // The space still takes up a line, so a side without a date stays as high as the other.
    text(date.empty() ? std::string(" ") : date, 12, date_colour, width);
    ImGui::EndGroup();
}

bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

}  // namespace

// Drawn anew each frame, it returns nothing until a button is clicked. The tick is written through
// apply_to_all, which show_prompt binds to the window, so it lasts from frame to frame.
std::optional<arkiv::OverwriteChoice> overwrite_prompt(const arkiv::OverwriteRequest& question,
                                                       const WindowPalette& palette, bool& apply_to_all) {
    const float s = host::ui_scale();
    const float width = std::max(ImGui::CalcItemWidth(), 1.0f);
    text("File already exists", 13.5f, palette[tone::strong]);
    // A path's native bytes need not be valid UTF-8, so they are converted for display only.
    text(codecs::utf8_lossy(question.path.native()), 12, palette[tone::muted], width);
    ImGui::Dummy(ImVec2(0, 4 * s));
    // Two equal columns with a gap of 8: a width of 400 points gives 196 each.
    float column = (width - 8 * s) / 2;
    file_column("Existing", format_size(question.existing_size), local_time(question.existing_modified),
                palette[tone::muted], palette, column);
    ImGui::SameLine(0, 8 * s);
    // Decides both the suffix and the green of the new date, so the two cannot disagree.
    bool newer = entry_is_newer(question);
    std::string new_date = local_time(question.entry.modified);
    if (newer) new_date += "  (newer)";
    file_column("New", question.entry.size ? format_size(*question.entry.size) : std::string("unknown"), new_date,
                palette[newer ? tone::green : tone::muted], palette, column);
    check_box("Apply to all", apply_to_all);
    std::optional<arkiv::OverwriteChoice> answer;
    const std::pair<const char*, OverwriteButton> buttons[] = {{"Overwrite", OverwriteButton::Overwrite},
                                                               {"Skip", OverwriteButton::Skip},
                                                               {"Rename", OverwriteButton::Rename},
                                                               {"Cancel", OverwriteButton::Cancel}};
    // The loop goes on after a click, so the row of buttons stays complete in that frame.
    // apply_to_all is read after the check box was drawn, so a tick made in the same frame counts.
    for (size_t i = 0; i < std::size(buttons); ++i) {
        if (i > 0) ImGui::SameLine();
        if (button(buttons[i].first)) answer = overwrite_choice(buttons[i].second, apply_to_all);
    }
    return answer;
}

// There are three results: nothing while the question is open, the value from unlock when the
// password is given, and an empty PasswordAnswer when it is cancelled.
std::optional<PasswordAnswer> password_prompt(const conveyor::PasswordPrompt& question, const WindowPalette& palette,
                                              float shake, PromptPassword& field) {
    const float s = host::ui_scale();
    const float width = std::max(ImGui::CalcItemWidth(), 1.0f);
    const Color green = palette[tone::green];
    // The header jerks to the right and back while the question shakes.
    ImVec2 at = ImGui::GetCursorScreenPos();
    // The lower bound drops the leftward half of the shake, and the rest is rounded to steps of
    // 1/32: 0.40 becomes 13/32, while -3 becomes 0.
    float offset = std::round(std::max(shake, 0.0f) * 32) / 32;
    ImGui::SetCursorScreenPos(ImVec2(at.x + offset, at.y));
    ImGui::BeginGroup();
    ImVec2 lock = text_size("\xEE\x8C\x88", 20, true);  // U+E308
    // Reserves the glyph's room as a layout item; the glyph is then painted into that item's
    // rectangle.
    ImGui::Dummy(lock);
    paint_text(*ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), "\xEE\x8C\x88", 20, green, true);
    ImGui::SameLine(0, 8 * s);
    ImGui::BeginGroup();
    text("Password required", 13.5f, palette[tone::strong]);
    std::string_view label = question.archive;
    // Shows only the part after the last slash: "a/b/c.zip" gives "c.zip", and a name without a
    // slash is shown whole.
    size_t slash = label.find_last_of('/');
    text(slash == std::string_view::npos ? label : label.substr(slash + 1), 12, palette[tone::muted],
         width - lock.x - 8 * s);
    ImGui::EndGroup();
    ImGui::EndGroup();
    // Back to the unshifted left edge, so only the header shakes while the field and buttons stay
    // in place. The lower edge comes from the outer group, which was the last item.
    ImGui::SetCursorScreenPos(ImVec2(at.x, ImGui::GetItemRectMax().y + ImGui::GetStyle().ItemSpacing.y));

    if (question.attempt > 0) text("Wrong password, try again.", 12.5f, palette[tone::danger]);

    // The field keeps the keyboard unless another item is being pressed (a button's click needs it).
    if (!ImGui::IsAnyItemActive()) widgets::focus_field_here();
    widgets::secret_field("##job_password", "Password", field.text, width / s, true, field.field_id);
    widgets::report_item(widgets::ItemKind::Field, "Password");
    // A field is also deactivated by Tab or a click elsewhere, so leaving it counts as entering
    // only when Enter is pressed in the same frame. The check asks about ImGui's last item and
    // must stay ahead of the check box.
    bool entered = ImGui::IsItemDeactivated() && enter_pressed();
    check_box("Remember for this session", field.remember);
    bool unlocked = widgets::accent_button("Unlock");
    ImGui::SameLine();
    bool cancelled = button("Cancel");
    // Tested only after all items are drawn, so the frame is complete; if both happen at once,
    // unlocking goes before cancelling.
    if (unlocked || entered) return unlock(field);
    if (cancelled) return PasswordAnswer{};
    return std::nullopt;
}

// Handles the front question alone; later ones wait their turn. The contents are drawn first and
// the tinted frame is fitted around them afterwards.
void show_prompt(window::ArchiveWindow& window, app::AppShared& shared, const WindowPalette& palette) {
    if (window.prompts.empty()) return;
    const float s = host::ui_scale();
    PendingPrompt& front = window.prompts.front();
    // A null pointer means the overwrite question. The other branch uses std::get, which would
    // throw if JobPrompt held a third kind, so a new kind needs its own branch here.
    const auto* password = std::get_if<conveyor::PasswordPrompt>(&front.prompt);
    const Color tint = palette[password != nullptr ? tone::green : tone::amber];
    const float width = std::max(ImGui::CalcItemWidth(), 1.0f), margin = 8 * s;

    ImDrawList& painter = *ImGui::GetWindowDrawList();
    // The frame's height is known only after the contents are laid out. They go to channel 1 and
    // the frame later to channel 0, and the merge puts the frame underneath.
    painter.ChannelsSplit(2);
    painter.ChannelsSetCurrent(1);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(min.x + margin, min.y + margin));
    // Items with the same label get different ImGui ids for different jobs, so one question's
    // widget state does not carry over to another's.
    ImGui::PushID(static_cast<int>(front.job));
    ImGui::PushItemWidth(width - 2 * margin);
    ImGui::BeginGroup();
    std::optional<PromptAnswer> answer;
    if (password != nullptr) {
        // Only a repeated attempt shakes, not the first time a password is asked for. The offset
        // is divided by the scale before it is passed on.
        float shake = password->attempt > 0 ? widgets::shake_offset(window.shake_start) / s : 0.0f;
        if (auto given = password_prompt(*password, palette, shake, window.prompt_password)) answer = std::move(*given);
    } else {
        const auto& overwrite = std::get<conveyor::OverwritePrompt>(front.prompt);
        if (auto choice = overwrite_prompt(overwrite.request, palette, window.apply_to_all)) answer = *choice;
    }
    ImGui::EndGroup();
    ImGui::PopItemWidth();
    ImGui::PopID();
    // Must be read right after the group, while it is still ImGui's last item.
    const ImVec2 max(min.x + width, ImGui::GetItemRectMax().y + margin);
    painter.ChannelsSetCurrent(0);
    painter.AddRectFilled(min, max, tint.faded(0.10f).packed(), 10 * s);
    painter.AddRect(min, max, tint.faded(0.40f).packed(), 10 * s, 0, 1.0f);
    painter.ChannelsMerge();
    // The contents were placed by hand inside the margin. Going back and reserving the whole
    // framed area makes whatever follows start below the frame.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(width, max.y - min.y));

    if (!answer) return;
    // The toolkit's copy of the typed text goes with the question.
    if (password != nullptr) {
        widgets::forget_text_field(window.prompt_password.field_id);
        widgets::scrub_text_state();
    }
    // Comes last because front and password refer into window.prompts, and nothing here reads them
    // after this call. The answer is moved, so a typed password is not copied at this step.
    answer_front_prompt(window, shared, std::move(*answer));
}

}  // namespace vitrine::jobs

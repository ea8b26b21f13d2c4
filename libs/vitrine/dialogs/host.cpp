#include "vitrine/dialogs/host.hpp"

#include <imgui.h>

#include <fmt/format.h>
#include <string_view>

#include "arkiv/format.hpp"
#include "arkiv/naming.hpp"
#include "vitrine/app/launch.hpp"
#include "vitrine/dialogs/find_window.hpp"
#include "vitrine/dialogs/modal.hpp"
#include "vitrine/host/context.hpp"
#include "vitrine/passwords/draw.hpp"
#include "vitrine/widgets/dialog_widgets.hpp"

namespace vitrine::dialogs {

namespace {

constexpr const char* wizard_glyph = "\xEE\x9A\xB6";    // U+E6B6
constexpr const char* repair_glyph = "\xEE\x97\x94";    // U+E5D4
constexpr const char* info_glyph = "\xEE\x8B\x8E";      // U+E2CE
constexpr const char* settings_glyph = "\xEE\x89\xB2";  // U+E272

// The modals that can show, bottom to top.
enum class Modal : uint8_t { None, Confirmation, PasswordDialog, Organizer, OrganizerForm, Notice };

Modal topmost_modal(const WindowDialogs& dialogs, const std::optional<Notice>& notice, const WindowSlots& slots) {
    if (notice) return Modal::Notice;
    if (dialogs.organizer) return dialogs.organizer->form ? Modal::OrganizerForm : Modal::Organizer;
    if (dialogs.password_dialog) return Modal::PasswordDialog;
    if (slots.has_confirmation()) return Modal::Confirmation;
    return Modal::None;
}

// A movable tool window with a close button; `open` is cleared when it is closed. The body is drawn
// by `body` while the window is not collapsed. A window without a default size fits its content,
// which takes a few frames: in its first the new window is a few points wide and wrapped texts are
// measured a word a line (it kept that height until the pointer next moved).
template <class Body>
void tool_window(const std::string& title, const char* id, ImVec2 default_size, ImVec2 min_size, bool& open,
                 Body&& body) {
    float scale = host::ui_scale();
    std::string name = fmt::format("{}###{}", title, id);
    const bool fits = default_size.x <= 0;
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (fits) flags |= ImGuiWindowFlags_AlwaysAutoResize;
    else ImGui::SetNextWindowSize(ImVec2(default_size.x * scale, default_size.y * scale), ImGuiCond_FirstUseEver);
    if (min_size.x > 0)
        ImGui::SetNextWindowSizeConstraints(ImVec2(min_size.x * scale, min_size.y * scale), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::Begin(name.c_str(), &open, flags)) body();
    if (fits) redraw_until_fitted();
    ImGui::End();
}

void password_dialog_step(WindowDialogs& dialogs, WindowSlots& slots, app::AppShared& shared,
                          passwords::Keychain& keychain, const WindowPalette& palette, bool topmost) {
    passwords::PasswordDialogState& dialog = *dialogs.password_dialog;
    std::vector<std::string> labels;
    labels.reserve(shared.settings.saved_passwords.size());
    for (const auto& saved : shared.settings.saved_passwords) labels.push_back(saved.label);
    passwords::Strength strength = passwords::password_strength(dialog.password.view());
    bool match = passwords::texts_match(dialog);

    ModalFrame frame = begin_modal(PASSWORD_DIALOG_ID, passwords::PASSWORD_DIALOG_WIDTH, topmost);
    auto answer =
        passwords::password_dialog(palette, dialog, labels, strength, match, shared.default_password.has_value());
    end_modal();
    if (!answer && frame.dismissed) answer = passwords::PasswordAnswer{passwords::PasswordAnswerKind::Cancel};
    if (!answer) return;
    // What the answer changed shows in the next frame.
    host::request_repaint_after(0);
    std::array<uint32_t, 2> fields = dialog.field_ids;
    bool new_default = passwords::apply_password_answer(*answer, dialogs.password_dialog, dialogs.organizer, shared,
                                                        keychain, slots.outermost_archive());
    if (!dialogs.password_dialog) widgets::forget_secret_fields(fields);
    if (new_default) slots.reload_previews();
}

void organizer_step(WindowDialogs& dialogs, app::AppShared& shared, passwords::Keychain& keychain,
                    const WindowPalette& palette, Modal topmost) {
    passwords::OrganizerState& organizer = *dialogs.organizer;
    bool open = true;
    ModalFrame frame = begin_modal(ORGANIZER_ID, passwords::ORGANIZER_WIDTH, topmost == Modal::Organizer);
    auto action = passwords::organizer(palette, shared.settings.saved_passwords, organizer, open);
    end_modal();
    if (organizer.form) {
        ModalFrame form_frame = begin_modal(ORGANIZER_FORM_ID, passwords::FORM_WIDTH, topmost == Modal::OrganizerForm);
        auto form_action = passwords::password_form(palette, *organizer.form, organizer.error);
        end_modal();
        if (!form_action && form_frame.dismissed)
            form_action = passwords::OrganizerAction{passwords::OrganizerActionKind::CancelForm};
        // The form lies above the organizer: what it answers is the frame's answer.
        if (form_action) action = form_action;
    } else if (frame.dismissed) {
        open = false;
    }
    if (action || !open) host::request_repaint_after(0);
    uint32_t form_field = organizer.form ? organizer.form->field_id : 0;
    if (action) passwords::apply_organizer_action(*action, dialogs.organizer, shared, keychain);
    bool form_gone = !dialogs.organizer->form || dialogs.organizer->form->field_id != form_field;
    if (!open) {
        dialogs.organizer.reset();
        form_gone = true;
    }
    if (form_field != 0 && form_gone) widgets::forget_secret_fields(std::span<const uint32_t>(&form_field, 1));
}

void repair_step(WindowDialogs& dialogs, WindowSlots& slots, const WindowPalette& palette) {
    std::vector<std::filesystem::path> archives = slots.archives_for_command();
    std::optional<std::filesystem::path> archive;
    if (!archives.empty()) archive = archives.front();
    std::string file_name = archive ? archive->filename().string() : std::string();
    uint8_t format = 255;
    bool recovery_record = false;
    if (archive) {
        if (auto found = arkiv::naming::format_for_name(file_name).format) {
            format = static_cast<uint8_t>(*found);
            recovery_record = (arkiv::capabilities(*found) & arkiv::Capabilities::RecoveryRecord) != 0;
        }
    }
    uint8_t answer = 2;
    tool_window(fmt::format("{}  Repair", repair_glyph), "repair_window", ImVec2(0, 0), ImVec2(0, 0), dialogs.repair,
                [&] { answer = slots.repair_body(palette, file_name, format, recovery_record); });
    if (!archive || answer > 1) return;
    RepairTargets targets = repair_targets(*archive);
    if (answer == 0) {
        // A repaired copy never replaces a file: "name_repaired (2).ext" and on when the name is taken.
        std::string extension = targets.repaired.extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        if (auto free = free_archive_name(targets.repaired, extension)) slots.submit_repair(*archive, *free);
    } else {
        slots.submit_recovery(*archive, targets.recovered);
    }
    dialogs.repair = false;
}

void settings_step(WindowDialogs& dialogs, WindowSlots& slots, app::AppShared& shared, const WindowPalette& palette) {
    bool changed = false;
    tool_window(fmt::format("{}  Settings", settings_glyph), "settings_window", ImVec2(580, 460), ImVec2(500, 360),
                dialogs.settings, [&] { changed = slots.settings_pages(palette); });
    if (!changed) return;
    slots.apply_job_settings(shared.settings.jobs);
    shared.settings.save(shared.settings_error);
}

void notice_step(std::optional<Notice>& shown, WindowSlots& slots, const WindowPalette& palette) {
    const Notice& notice = *shown;
    NoticeLook look = notice_look(notice.kind);
    ModalFrame frame = begin_modal(NOTICE_ID, 380, true);
    NoticeAnswer answer =
        notice_dialog(notice.text, look.title, look.glyph, palette[look.colour_entry], palette, look.retry);
    end_modal();
    if (answer.dismissed || answer.retry || frame.dismissed) host::request_repaint_after(0);
    if (auto job = apply_notice_answer(shown, answer, frame.dismissed)) slots.retry_job(*job);
}

}  // namespace

RepairTargets repair_targets(const std::filesystem::path& archive) {
    std::filesystem::path folder = archive.parent_path();
    std::string stem = arkiv::naming::archive_stem(archive);
    std::string name = archive.filename().string();
    size_t dot = name.rfind('.');
    // A name without a dot, or with only a leading one, has no extension; no dot is left dangling then.
    std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
    std::string repaired =
        extension.empty() ? fmt::format("{}_repaired", stem) : fmt::format("{}_repaired.{}", stem, extension);
    return {folder / repaired, folder / fmt::format("{}_recovered", stem)};
}

void run_host(WindowDialogs& dialogs, std::optional<Notice>& notice, WindowSlots& slots, app::AppShared& shared,
              passwords::Keychain& keychain) {
    // 1. The palette of the frame's theme.
    const WindowPalette& palette = widgets::current_palette();
    Modal topmost = topmost_modal(dialogs, notice, slots);

    // 2-5. The parts of other owners, in their order.
    slots.start_next_check();
    if (slots.has_confirmation()) slots.confirmation(palette, topmost == Modal::Confirmation);
    if (slots.has_find_window()) {
        bool open = true;
        tool_window(fmt::format("{}  Find files", find_glyph), "find_window", ImVec2(680, 560), ImVec2(640, 420), open,
                    [&] { slots.find_window(palette); });
        if (!open) slots.close_find_window();
    }
    slots.quick_view(palette);

    // 6-7. The password dialog and the organizer with its form.
    if (dialogs.password_dialog)
        password_dialog_step(dialogs, slots, shared, keychain, palette, topmost == Modal::PasswordDialog);
    if (dialogs.organizer) organizer_step(dialogs, shared, keychain, palette, topmost);

    // 8. The wizard: a choice closes it and is carried out.
    if (dialogs.wizard) {
        std::optional<uint8_t> choice;
        tool_window(fmt::format("{}  Wizard", wizard_glyph), "wizard", ImVec2(0, 0), ImVec2(0, 0), dialogs.wizard,
                    [&] { choice = slots.wizard_body(palette); });
        if (choice) {
            dialogs.wizard = false;
            slots.carry_out_wizard(*choice);
        }
    }
    // 9. Repair.
    if (dialogs.repair) repair_step(dialogs, slots, palette);
    // 10. Archive information, only while the window shows an archive.
    if (dialogs.archive_information) {
        if (!slots.shows_archive()) dialogs.archive_information = false;
        else
            tool_window(fmt::format("{}  Archive information", info_glyph), "archive_information", ImVec2(420, 440),
                        ImVec2(0, 0), dialogs.archive_information, [&] { slots.archive_information_body(palette); });
    }
    // 11. Settings: a change goes to the job queue and into the file.
    if (dialogs.settings) settings_step(dialogs, slots, shared, palette);
    // 12. About.
    if (dialogs.about)
        tool_window("About Zarnik", "about", ImVec2(340, 290), ImVec2(0, 0), dialogs.about,
                    [&] { slots.about_body(); });
    // 13. The notice, above everything else.
    if (notice) notice_step(notice, slots, palette);
}

}  // namespace vitrine::dialogs

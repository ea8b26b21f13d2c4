/*
 * Keeps the named option profiles in the settings record in step with the add dialog. A profile is
 * identified by its exact name, and the default is stored as a name too, so deleting a profile
 * must also look at the default. Options pass between the two through the dialog's to_profile and
 * apply_profile. The functions change memory only, and their bool result tells the caller whether
 * the settings need saving.
 */
#include "vitrine/add_dialog/profiles.hpp"

#include <algorithm>

#include "vitrine/add_dialog/layout.hpp"

namespace vitrine::add_dialog {

namespace {

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

void erase_named(std::vector<settings::Profile>& profiles, std::string_view name) {
    std::erase_if(profiles, [&](const settings::Profile& p) { return p.name == name; });
}

// The pointer leads into the vector, so it is good only until a profile is added or erased. Null
// means no such name.
settings::Profile* first_named(std::vector<settings::Profile>& profiles, std::string_view name) {
    auto found = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.name == name; });
    return found == profiles.end() ? nullptr : &*found;
}

}  // namespace

bool profile_exists(const settings::Settings& settings, std::string_view name) {
    return std::any_of(settings.add_profiles.begin(), settings.add_profiles.end(),
                       [&](const settings::Profile& p) { return p.name == name; });
}

bool save_profile(AddDialog& dialog, settings::Settings& settings) {
    // Copied out of the dialog because profile_name is cleared below while the name is still
    // needed for the toast.
    std::string name(trim(dialog.profile_name));
    if (name.empty()) return false;
    // Must be asked before the erase, or an update would be announced as a new profile.
    bool existed = profile_exists(settings, name);
    erase_named(settings.add_profiles, name);
    settings.add_profiles.push_back(dialog.to_profile(name));
    dialog.profile_name.clear();
    dialog.push_toast(ToastKind::Success, (existed ? "Updated profile " : "Saved profile ") + in_quotes(name));
    return true;
}

bool profile_action(AddDialog& dialog, settings::Settings& settings, const std::string& name, ProfileAction action) {
    switch (action) {
        case ProfileAction::Apply:
            if (const settings::Profile* profile = first_named(settings.add_profiles, name)) {
                dialog.apply_profile(*profile);
                dialog.push_toast(ToastKind::Success, "Applied profile " + in_quotes(name));
            }
            // False even after a successful apply: only the dialog changed, so there is nothing to
            // save.
            return false;
        case ProfileAction::Update:
            // Overwrites the first match where it stands, so the row keeps its place; save_profile
            // moves the profile to the end instead.
            if (settings::Profile* profile = first_named(settings.add_profiles, name)) {
                *profile = dialog.to_profile(name);
                dialog.push_toast(ToastKind::Success, "Updated profile " + in_quotes(name));
                return true;
            }
            return false;
        // There is one default at most: choosing another name replaces it, and choosing the
        // current one clears it.
        case ProfileAction::ToggleDefault:
            if (settings.default_add_profile == name) {
                settings.default_add_profile.reset();
                dialog.push_toast(ToastKind::Info, in_quotes(name) + " is no longer the default profile");
            } else {
                settings.default_add_profile = name;
                dialog.push_toast(ToastKind::Info, in_quotes(name) + " set as default for new archives");
            }
            return true;
        case ProfileAction::Delete:
            // `name` is read again after this erase, so it must not refer to a string inside the
            // profile list.
            erase_named(settings.add_profiles, name);
            // Otherwise the default would go on naming a profile that is gone.
            if (settings.default_add_profile == name) settings.default_add_profile.reset();
            dialog.push_toast(ToastKind::Info, "Deleted profile " + in_quotes(name));
            return true;
    }
    return false;
}

std::string profile_summary(const settings::Profile& p) {
    std::vector<std::string> parts{std::string(arkiv::name(p.format)), std::string(level_name(p.level))};
    // A profile can carry the solid flag with a format that has no solid mode, so the format's
    // capabilities decide too.
    if (p.solid && (arkiv::capabilities(p.format) & arkiv::Capabilities::Solid) != 0) parts.emplace_back("Solid");
    if (std::string_view volume = trim(p.volume); !volume.empty()) {
        static constexpr std::string_view units[] = {"KB", "MB", "GB"};
        // The volume is shown as typed, not parsed: "100" with the second unit gives "Split 100
        // MB". The remainder keeps an unexpected unit value inside the table.
        parts.push_back("Split " + std::string(volume) + " " + std::string(units[uint8_t(p.volume_unit) % 3]));
    }
    if (p.format == arkiv::Format::Rar) {
        if (p.recovery) parts.push_back("Recovery " + std::to_string(p.recovery_percent) + "%");
        if (p.lock) parts.emplace_back("Locked");
    }
    if ((p.format == arkiv::Format::SevenZip || p.format == arkiv::Format::Zip) && p.sfx) parts.emplace_back("SFX");
    if (p.delete_after) parts.emplace_back("Delete after");
    std::string out;
    // The separator is a middle dot in UTF-8, put before each part except the first.
    for (const std::string& part : parts) out += (out.empty() ? "" : " \xC2\xB7 ") + part;
    return out;
}

}  // namespace vitrine::add_dialog

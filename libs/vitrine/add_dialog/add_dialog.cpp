#include "vitrine/add_dialog/add_dialog.hpp"

namespace vitrine::add_dialog {

AddDialog AddDialog::create(std::vector<std::filesystem::path> paths, std::optional<arkiv::Format> format,
                            std::optional<std::filesystem::path> output) {
    return AddDialog{std::move(paths), format, std::move(output)};
}

// The dialog's drawing comes with the add dialog itself.
void show(window::ArchiveWindow&, host::Host&, app::AppShared&) {}

}  // namespace vitrine::add_dialog

#include "vitrine/extract/extract_dialog.hpp"

#include "vitrine/window/archive_window.hpp"

namespace vitrine::extract {

void ExtractDialog::open(window::ArchiveWindow& window, app::AppShared&, std::vector<std::filesystem::path> archives,
                         bool selected_only) {
    window.extract_sheet = ExtractDialog{std::move(archives), selected_only};
}

}  // namespace vitrine::extract

#include "vitrine/viewer/unlisted_window.hpp"

#include <spdlog/spdlog.h>

#include "osbridge/paths.hpp"

namespace vitrine::viewer {

UnlistedWindow::UnlistedWindow() {
    std::error_code error;
    folder_ = std::filesystem::current_path(error);
    if (auto home = osbridge::paths::home_dir()) folder_ = *home;
}

void UnlistedWindow::open_or_resume(const std::filesystem::path& path) {
    spdlog::info("open {}: no listing in this window yet", path.string());
}

void UnlistedWindow::notice(NoticeKind, std::string text) { spdlog::info("notice: {}", text); }

}  // namespace vitrine::viewer

#include "vitrine/dialogs/folder_probe.hpp"

#include <mutex>
#include <optional>
#include <thread>

#include "vitrine/host/context.hpp"

namespace vitrine::dialogs {

struct FolderProbe::Shared {
    std::function<bool(const std::filesystem::path&)> is_folder;
    std::mutex mutex;
    std::filesystem::path folder;  // the folder the answer and the query are about
    std::optional<bool> answer;
    double answered_at = 0;  // frame time; -1 until a frame has seen the answer
    bool asking = false;
    uint64_t generation = 0;  // counts the changes of folder, so a late answer for an old one is dropped
};

FolderProbe::FolderProbe(std::function<bool(const std::filesystem::path&)> is_folder)
    : shared_(std::make_shared<Shared>()) {
    if (!is_folder) {
        is_folder = [](const std::filesystem::path& folder) {
            std::error_code error;
            return std::filesystem::is_directory(folder, error);
        };
    }
    shared_->is_folder = std::move(is_folder);
}

FolderState FolderProbe::state(const std::filesystem::path& folder, double now) {
    std::lock_guard lock(shared_->mutex);
    Shared& s = *shared_;
    if (s.folder != folder) {
        s.folder = folder;
        s.answer.reset();
        s.asking = false;
        ++s.generation;
    }
    if (s.answer && s.answered_at < 0) s.answered_at = now;
    bool stale = !s.answer || now - s.answered_at >= FRESH_SECONDS;
    if (stale && !s.asking) {
        s.asking = true;
        std::thread([shared = shared_, folder, generation = s.generation] {
            bool is_folder = shared->is_folder(folder);
            {
                std::lock_guard lock(shared->mutex);
                if (shared->generation != generation) return;
                shared->answer = is_folder;
                shared->answered_at = -1;  // the frame that first sees it dates it
                shared->asking = false;
            }
            host::request_repaint();
        }).detach();
    }
    if (!s.answer) return FolderState::Checking;
    return *s.answer ? FolderState::Available : FolderState::Unavailable;
}

}  // namespace vitrine::dialogs

// The window's side of the preview: which item it shows, what was loaded, and the running load's
// stop flag and generation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vitrine::preview {

// What the preview worker answered for the current item.
enum class PreviewContent : uint8_t { Empty, Loading, Ready, PasswordRequired, Failed };

struct PreviewState {
    std::optional<std::string> key;
    PreviewContent content = PreviewContent::Empty;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    uint64_t generation = 0;
    bool hex = false;
};

}  // namespace vitrine::preview

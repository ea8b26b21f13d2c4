// The window's side of the preview: which item it shows, what was loaded, and the running load's
// stop flag and generation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codecs/channel.hpp"
#include "vitrine/preview/loader.hpp"
#include "vitrine/thumbs/item_source.hpp"

namespace vitrine::preview {

// What the pane shows, in this order: nothing; a load on its way; the picture in the texture
// "preview"; the first lines of a text; a hex dump; a message; the password prompt; a failed load.
struct Empty {};
struct Loading {};
struct Image {
    uint64_t texture = 0;
    uint32_t width = 0, height = 0;
};
struct Text {
    std::shared_ptr<const std::vector<std::string>> lines;
    bool truncated = false;
};
struct Hex {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::optional<uint64_t> size;  // of the whole item, when known
};
struct Message {
    std::string text;
};
struct PasswordRequired {};
struct Failed {
    std::string text;
};
using PreviewContent = std::variant<Empty, Loading, Image, Text, Hex, Message, PasswordRequired, Failed>;

struct PreviewState {
    // The loaders' answers; every load gets a clone of the sending end.
    codecs::Sender<PreviewAnswer> reply;
    codecs::Receiver<PreviewAnswer> answers;
    PreviewWorker worker;
    std::optional<std::string> key;
    PreviewContent content;
    thumbs::Cancel cancel = thumbs::new_cancel();
    uint64_t generation = 0;
    bool hex = false;  // the pane's "Hex" choice

    // The answer channel made and the window's loader started.
    void start_worker();
    bool password_required() const { return std::holds_alternative<PasswordRequired>(content); }
};

}  // namespace vitrine::preview

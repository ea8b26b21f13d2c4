// The preview loader: what one load reads and answers, and the window's one loader thread, which
// takes its requests from a one-slot mailbox so that only the newest selection is ever read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "codecs/channel.hpp"
#include "vitrine/thumbs/item_source.hpp"
#include "vitrine/thumbs/picture.hpp"

namespace vitrine::preview {

inline constexpr uint64_t TEXT_READ_LIMIT = 262144;        // text and hex: the first 256 KiB
inline constexpr uint64_t IMAGE_READ_LIMIT = 48ull << 20;  // pictures up to 48 MiB
inline constexpr uint32_t IMAGE_SIDE = 1400;
inline constexpr size_t ZERO_SCAN = 8192;

struct PreviewRequest {
    thumbs::ItemSource source;
    std::string name;  // only its extension counts
    thumbs::Cancel cancel = thumbs::new_cancel();
    uint64_t generation = 0;
    bool hex = false;
};

struct TextResult {
    std::vector<std::string> lines;
    bool truncated = false;
};
struct HexResult {
    std::optional<uint64_t> size;
    std::vector<uint8_t> bytes;
};
struct MessageResult {
    std::string text;
};
struct PasswordRequiredResult {};
struct ErrorResult {
    std::string text;
};
using PreviewResult =
    std::variant<TextResult, HexResult, MessageResult, PasswordRequiredResult, ErrorResult, thumbs::Picture>;
using PreviewAnswer = std::pair<uint64_t, PreviewResult>;  // (generation, result)

// Whether the name's extension (after the last ".", ASCII case ignored) is png, jpg, gif, bmp, tif,
// ico, jpeg, webp or tiff.
bool is_image_name(std::string_view name);

// PasswordRequired when the read failed for a missing or wrong password, else Error with the read
// error's text.
PreviewResult error_result(const codecs::io::IoError& error);

// What a load of the request shows: a picture, text lines, a hex dump or a message.
PreviewResult load_preview(const PreviewRequest& request);

// The window's loader's inbox: holds at most the newest request. Posting replaces a waiting request
// and stops the running one (its flag is set), so moving through rows never queues reads.
class PreviewMailbox {
public:
    void post(PreviewRequest request);
    // Blocks for the next request; none once closed.
    std::optional<PreviewRequest> take();
    void close();
    // Marks the request taken by the loader as done.
    void finished();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<PreviewRequest> waiting_;
    thumbs::Cancel running_;
    bool closed_ = false;
};

// The loader thread's body: loads each request it takes and, unless the request was stopped, sends
// (generation, result) and asks for a repaint. Ends when the mailbox closes.
void preview_worker(std::shared_ptr<PreviewMailbox> mailbox, codecs::Sender<PreviewAnswer> reply);

// Owns the window's loader: starts its thread and closes its mailbox when dropped (the thread then
// ends after its current load, which is stopped).
class PreviewWorker {
public:
    PreviewWorker() = default;
    // No thread could be started: an empty worker, whose posts are dropped.
    static PreviewWorker start(codecs::Sender<PreviewAnswer> reply);
    PreviewWorker(PreviewWorker&&) noexcept = default;
    PreviewWorker& operator=(PreviewWorker&& other) noexcept;
    ~PreviewWorker();
    bool running() const { return mailbox_ != nullptr; }
    void post(PreviewRequest request) {
        if (mailbox_) mailbox_->post(std::move(request));
    }

private:
    std::shared_ptr<PreviewMailbox> mailbox_;
};

}  // namespace vitrine::preview

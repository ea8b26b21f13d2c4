// The add dialog's two short jobs off the GUI thread: reading a saved password from the keychain
// (which may wait on an unlock prompt) and reading a comment file. Each answers once over a channel
// the dialog drains every frame, then asks for a frame.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "arkiv/context.hpp"
#include "codecs/channel.hpp"

namespace vitrine::passwords {
class Keychain;
}

namespace vitrine::add_dialog {

// Comment files above this are refused before they are read.
inline constexpr uint64_t COMMENT_FILE_LIMIT = 1024 * 1024;

struct SavedPasswordRead {
    uint64_t ticket = 0;                    // the look-up it answers; only the latest counts
    std::optional<arkiv::Password> secret;  // none: no item, or the keychain failed
};

struct CommentRead {
    // The decoded text, or "Cannot read {path}: {reason}".
    std::expected<std::string, std::string> text;
};

using WorkerAnswer = std::variant<SavedPasswordRead, CommentRead>;

// The channel of one dialog's workers: they hold senders; a dialog that closed drops the answers.
struct DialogWorkers {
    DialogWorkers();
    codecs::Sender<WorkerAnswer> sender;
    codecs::Receiver<WorkerAnswer> answers;
    uint64_t password_ticket = 0;  // the latest saved-password look-up
};

// The comment file's text, decoded by the detected encoding; refused above COMMENT_FILE_LIMIT.
std::expected<std::string, std::string> read_comment_file(const std::filesystem::path& path);

// Start the look-up or the read on a detached thread; the answer arrives on the dialog's channel.
void start_saved_password_read(DialogWorkers& workers, passwords::Keychain& keychain, std::string id);
void start_comment_read(DialogWorkers& workers, std::filesystem::path path);

}  // namespace vitrine::add_dialog

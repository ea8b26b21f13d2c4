/*
 * Does the add dialog's blocking reads on detached threads and sends the results back as
 * WorkerAnswer values. The constructor makes the channel, and each start function copies its
 * sender into the thread, which therefore does not touch DialogWorkers after the start. A repaint
 * is requested once the send has succeeded, so the dialog wakes to a waiting answer.
 */
#include "vitrine/add_dialog/workers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "vitrine/host/context.hpp"
#include "vitrine/passwords/keychain.hpp"
#include "vitrine/text.hpp"

namespace vitrine::add_dialog {

namespace {

std::string cannot_read(const std::filesystem::path& path, std::string_view reason) {
    return "Cannot read " + path.string() + ": " + std::string(reason);
}

std::string errno_text(int number) { return std::error_code(number, std::system_category()).message(); }

}  // namespace

DialogWorkers::DialogWorkers() {
    auto [s, r] = codecs::unbounded_channel<WorkerAnswer>();
    sender = std::move(s);
    answers = std::move(r);
}

std::expected<std::string, std::string> read_comment_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(cannot_read(path, errno_text(errno)));
    struct stat facts {};
    std::vector<uint8_t> bytes;
    std::string failure;
    // The open descriptor is examined, not the path, so the file that is checked is the file that
    // is read even if the path is replaced meanwhile.
    if (::fstat(fd, &facts) != 0) {
        failure = errno_text(errno);
    } else if (!S_ISREG(facts.st_mode)) {
        // Opening a directory for reading succeeds, so it has to be turned away here.
        failure = errno_text(S_ISDIR(facts.st_mode) ? EISDIR : EINVAL);
    } else if (uint64_t(facts.st_size) > COMMENT_FILE_LIMIT) {
        failure = "file too large";
    } else {
        // Read one byte past the limit, so that a file that grew since fstat is still refused.
        bytes.resize(COMMENT_FILE_LIMIT + 1);
        size_t filled = 0;
        while (filled < bytes.size()) {
            ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            // A read interrupted by a signal has failed without losing data, so it is simply tried
            // again.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                failure = errno_text(errno);
                break;
            }
            if (got == 0) break;
            filled += size_t(got);
        }
        // Cuts off the unread tail, whose zero bytes would otherwise be decoded as part of the
        // comment.
        bytes.resize(filled);
        if (failure.empty() && filled > COMMENT_FILE_LIMIT) failure = "file too large";
    }
    ::close(fd);
    if (!failure.empty()) return std::unexpected(cannot_read(path, failure));
    std::string text = decode_text(bytes, detect_text_encoding(bytes));
    // The byte-order mark told the encoding; it is no part of the comment.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

void start_saved_password_read(DialogWorkers& workers, passwords::Keychain& keychain, std::string id) {
    // Raised on the calling thread before the look-up starts, so an answer to an earlier look-up
    // carries a lower ticket and can be told apart.
    uint64_t ticket = ++workers.password_ticket;
    // The thread is detached and holds the keychain by reference, so the keychain must outlive the
    // look-up.
    std::thread([&keychain, id = std::move(id), ticket, sender = workers.sender]() mutable {
        SavedPasswordRead answer{.ticket = ticket};
        // A missing item or a keychain failure leaves the fields as they are, without a message.
        if (auto secret = keychain.get(id); secret && *secret) answer.secret = std::move(**secret);
        if (sender.send(std::move(answer))) host::request_repaint();
    }).detach();
}

void start_comment_read(DialogWorkers& workers, std::filesystem::path path) {
    std::thread([path = std::move(path), sender = workers.sender]() mutable {
        if (sender.send(CommentRead{read_comment_file(path)})) host::request_repaint();
    }).detach();
}

}  // namespace vitrine::add_dialog

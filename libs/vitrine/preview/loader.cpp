/*
 * Reads the start of an item and decides how to show it, away from the window's thread. Requests
 * pass from PreviewWorker::post into the one-slot PreviewMailbox; preview_worker takes them, runs
 * load_preview and sends each result with its generation. The mailbox's mutex guards what the
 * threads share, and a request's cancel flag lets a newer post stop its read. By default
 * load_preview picks the picture route by name, then tries text and falls back to a hex dump.
 */
#include "vitrine/preview/loader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "arkiv/error.hpp"
#include "codecs/utf8.hpp"
#include "vitrine/host/context.hpp"

namespace vitrine::preview {

namespace {

// The text the bytes hold: all of them when they are valid UTF-8, the part before a sequence that the
// end of the read cut off, or none when a malformed sequence occurs (or nothing valid precedes the cut).
std::optional<std::string_view> utf8_text(std::span<const uint8_t> bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        if (auto cp = codecs::decode_utf8(bytes, at)) {
            at += cp->length;
            continue;
        }
        uint8_t lead = bytes[at];
        size_t length = lead >= 0xf0 && lead <= 0xf4   ? 4
                        : lead >= 0xe0 && lead <= 0xef ? 3
                        : lead >= 0xc2 && lead <= 0xdf ? 2
                                                       : 0;
        // For the bytes 61 62 E2 82, decoding stops at 2; E2 announces 3 bytes, 2 + 3 exceeds 4
        // and 82 is a continuation byte, so this is a cut and "ab" is returned. E2 followed by 78
        // is malformed instead.
        bool cut = length > 0 && at + length > bytes.size() &&
                   std::all_of(bytes.begin() + std::ptrdiff_t(at + 1), bytes.end(),
                               [](uint8_t b) { return (b & 0xc0) == 0x80; });
        if (!cut || at == 0) return std::nullopt;
        break;
    }
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), at);
}

// A final newline adds no empty line: "a\r\nb\n" gives "a" and "b". A "\r" is dropped only before
// a "\n", so one at the very end of the text stays.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<uint64_t> total_size(const thumbs::ItemSource& source) {
    if (const auto* entry = std::get_if<thumbs::EntrySource>(&source)) return entry->size;
    struct stat status {};
    if (::stat(std::get<thumbs::DiskSource>(source).path.c_str(), &status) != 0) return std::nullopt;
    return uint64_t(status.st_size);
}

}  // namespace

bool is_image_name(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (std::string_view known : {"png", "jpg", "gif", "bmp", "tif", "ico", "jpeg", "webp", "tiff"})
        if (extension == known) return true;
    return false;
}

PreviewResult error_result(const codecs::io::IoError& error) {
    if (const arkiv::Error* carried = arkiv::Error::carried_by(error)) {
        if (carried->tag() == arkiv::Error::Tag::PasswordRequired || carried->tag() == arkiv::Error::Tag::WrongPassword)
            return PasswordRequiredResult{};
        return ErrorResult{carried->display()};
    }
    return ErrorResult{error.display()};
}

PreviewResult load_preview(const PreviewRequest& request) {
    std::optional<uint64_t> size = total_size(request.source);
    if (!request.hex && is_image_name(request.name)) {
        // An unknown size gets past this test, but the read below is still given the same limit.
        if (size && *size > IMAGE_READ_LIMIT) return MessageResult{"This image is too large to preview"};
        auto bytes = thumbs::read_region(request.source, 0, IMAGE_READ_LIMIT, *request.cancel);
        if (!bytes) return error_result(bytes.error());
        auto picture = thumbs::decode_fitted(*bytes, IMAGE_SIDE);
        if (!picture) return MessageResult{"Cannot decode image: " + picture.error()};
        return std::move(*picture);
    }

    auto bytes = thumbs::read_region(request.source, 0, TEXT_READ_LIMIT, *request.cancel);
    if (!bytes) return error_result(bytes.error());
    bool truncated = !size || *size > bytes->size();
    if (bytes->empty()) return MessageResult{"This file is empty"};
    // This moves the bytes out, so every call must be returned at once and nothing may use them
    // afterwards.
    auto hex = [&] { return HexResult{size, std::move(*bytes)}; };
    if (request.hex) return hex();
    auto scanned = std::span(*bytes).first(std::min(bytes->size(), ZERO_SCAN));
    if (std::find(scanned.begin(), scanned.end(), 0) != scanned.end()) return hex();
    auto text = utf8_text(*bytes);
    if (!text) return hex();
    return TextResult{split_lines(*text), truncated};
}

void PreviewMailbox::post(PreviewRequest request) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (waiting_) waiting_->cancel->set();
    if (running_) running_->set();
    waiting_ = std::move(request);
    ready_.notify_one();
}

std::optional<PreviewRequest> PreviewMailbox::take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || waiting_; });
    if (closed_) return std::nullopt;
    // The exchange empties the slot; a plain move would leave the optional engaged, and the next
    // take would return a moved-from request.
    std::optional<PreviewRequest> request = std::exchange(waiting_, std::nullopt);
    // Keeps a handle to the request's flag, through which post and close can stop the load after
    // the request has left the slot.
    running_ = request->cancel;
    return request;
}

void PreviewMailbox::finished() {
    std::lock_guard lock(mutex_);
    running_.reset();
}

void PreviewMailbox::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (waiting_) waiting_->cancel->set();
    if (running_) running_->set();
    waiting_.reset();
    ready_.notify_all();
}

void preview_worker(std::shared_ptr<PreviewMailbox> mailbox, codecs::Sender<PreviewAnswer> reply) {
    while (auto request = mailbox->take()) {
        PreviewResult result = load_preview(*request);
        // Called before the flag is tested, so a post arriving from here on no longer sets this
        // request's flag. Its answer may then still be sent, marked with its own generation.
        mailbox->finished();
        // An overtaken request answers nothing; the window has moved on.
        if (request->cancel->is_set()) continue;
        if (reply.send({request->generation, std::move(result)})) host::request_repaint();
    }
}

PreviewWorker PreviewWorker::start(codecs::Sender<PreviewAnswer> reply) {
    PreviewWorker worker;
    auto mailbox = std::make_shared<PreviewMailbox>();
    try {
        // The detached thread holds its own share of the mailbox, which therefore outlives the
        // PreviewWorker. Closing the mailbox ends the thread, so dropping the worker never waits
        // for a load.
        std::thread(preview_worker, mailbox, std::move(reply)).detach();
    } catch (const std::system_error&) {
        return worker;
    }
    worker.mailbox_ = std::move(mailbox);
    return worker;
}

PreviewWorker& PreviewWorker::operator=(PreviewWorker&& other) noexcept {
    if (this != &other) {
        // The old mailbox must be closed before it is replaced, or its thread would wait in take
        // for ever.
        if (mailbox_) mailbox_->close();
        mailbox_ = std::move(other.mailbox_);
    }
    return *this;
}

PreviewWorker::~PreviewWorker() {
    if (mailbox_) mailbox_->close();
}

}  // namespace vitrine::preview

/*
 * Collects the items drawn in a frame and writes them out as JSON lines. Windows form a stack: add
 * fills the list on top, and end_window pops that list, turns it into finished lines and appends
 * them to frame_. A nested window ends first, so its lines come before those of the window around
 * it. finish_frame compares the whole text with what was last written and touches the disk only on
 * a difference.
 */
#include "vitrine/host/ui_report.hpp"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <system_error>

#include "codecs/utf8.hpp"

namespace vitrine::host {

namespace {

// Not owned: whoever sets the report keeps it alive for as long as ui_report() may return it.
UiReport* process_report = nullptr;

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        // Where char is signed, the bytes of a non-ASCII letter are negative and would pass for
        // control characters below.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// The icon font's glyphs sit in the Unicode private-use area.
bool is_icon_code_point(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

}  // namespace

std::string_view item_kind_name(ItemKind kind) {
    switch (kind) {
        case ItemKind::Button: return "button";
        case ItemKind::Check: return "check";
        case ItemKind::Field: return "field";
        case ItemKind::Menu: return "menu";
        case ItemKind::MenuItem: return "menuitem";
        case ItemKind::Row: return "row";
        case ItemKind::Tab: return "tab";
        case ItemKind::Link: return "link";
        case ItemKind::Text: return "text";
    }
    return "text";
}

std::string readable_label(std::string_view label) {
    // "Save##ok" gives "Save", and a label that is all id, such as "##list", gives an empty text.
    if (size_t hidden = label.find("##"); hidden != std::string_view::npos) label = label.substr(0, hidden);
    std::string out;
    out.reserve(label.size());
    std::span bytes(reinterpret_cast<const uint8_t*>(label.data()), label.size());
    size_t pos = 0;
    while (pos < label.size()) {
        auto decoded = codecs::decode_utf8(bytes, pos);
        // A byte that does not decode counts as one long and is kept, so the loop moves on through
        // malformed text.
        size_t length = decoded ? decoded->length : 1;
        if (!decoded || !is_icon_code_point(decoded->value)) out.append(label.substr(pos, length));
        pos += length;
    }
    size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    size_t last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

UiReport::UiReport(std::filesystem::path file) : file_(std::move(file)) {}

std::unique_ptr<UiReport> UiReport::from_environment() {
    const char* file = std::getenv("ZARNIK_UI_REPORT");
    if (file == nullptr || *file == '\0') return nullptr;
    return std::make_unique<UiReport>(file);
}

void UiReport::begin_window() { open_windows_.emplace_back(); }

void UiReport::add(std::string_view scope, ItemKind kind, std::string_view text, float x0, float y0, float x1,
                   float y1) {
    // An item drawn outside any window has no title or origin to be placed by, and is dropped.
    if (open_windows_.empty()) return;
    open_windows_.back().push_back(Item{readable_label(scope), readable_label(text), kind, x0, y0, x1, y1});
}

void UiReport::end_window(std::string_view title, int origin_x, int origin_y, float scale) {
    if (open_windows_.empty()) return;
    std::vector<Item> items = std::move(open_windows_.back());
    open_windows_.pop_back();
    for (const Item& item : items) {
        // The origin is in screen pixels already, so only the item's own coordinates are scaled.
        // Position and size are rounded separately: at scale 1.5 an item from 1 to 2 gets x 2 and
        // w 2 past the origin.
        long x = origin_x + std::lround(item.x0 * scale), y = origin_y + std::lround(item.y0 * scale);
        long w = std::lround((item.x1 - item.x0) * scale), h = std::lround((item.y1 - item.y0) * scale);
        frame_ += "{\"window\": ";
        append_json_string(frame_, title);
        frame_ += ", \"scope\": ";
        append_json_string(frame_, item.scope);
        frame_ += ", \"kind\": ";
        append_json_string(frame_, item_kind_name(item.kind));
        frame_ += ", \"text\": ";
        append_json_string(frame_, item.text);
        frame_ += ", \"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) + ", \"w\": " + std::to_string(w) +
                  ", \"h\": " + std::to_string(h) + "}\n";
    }
}

void UiReport::finish_frame() {
    // Windows begun but not ended in this frame are dropped, so they cannot leak into the next
    // one.
    open_windows_.clear();
    std::string frame = std::move(frame_);
    frame_.clear();
    // written_ starts empty, so without the flag a first frame with no items would look unchanged
    // and the file would not be created.
    if (ever_written_ && frame == written_) return;
    std::filesystem::path temporary = file_;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << frame;
        // Catches a failed open as well as a failed write. written_ keeps its old value, so the
        // next frame tries again.
        if (!out.flush()) {
            spdlog::warn("cannot write the UI report {}", temporary.string());
            return;
        }
    }
    // The stream was closed at the end of its block, so the rename moves a complete file.
    std::error_code ec;
    std::filesystem::rename(temporary, file_, ec);
    if (ec) {
        spdlog::warn("cannot write the UI report {}: {}", file_.string(), ec.message());
        return;
    }
    written_ = std::move(frame);
    ever_written_ = true;
}

UiReport* ui_report() { return process_report; }
void set_ui_report(UiReport* report) { process_report = report; }

}  // namespace vitrine::host

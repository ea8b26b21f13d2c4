// Dragging rows out of a window as files. Files on disk travel as their paths; archive entries are
// produced by a writer the caller supplies, only when the drop target asks for them. The interface is
// portable; each platform has its own source (on Linux our own XDND source and drop proxy).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace osbridge::dragout {

// One dragged row: the path it is offered from (a promised item's path is where the writer produces
// it; its last component is the name the target sees) and whether it is a folder.
struct DragItem {
    std::filesystem::path path;
    bool folder = false;
};

// Produces the items of the given indices (positions in the drag's item list) at their paths.
using PromiseWriter = std::shared_ptr<std::function<std::expected<void, std::string>(std::span<const size_t>)>>;

struct DragOptions {
    // Write every item as the drag starts rather than when the target asks: for drags whose decoding
    // would outlast the time a drop target waits for the data.
    bool write_at_start = false;
    // Called on the main thread when the drag ended without any target having been given its
    // items (cancelled, or released where nothing accepts), so that the caller can drop what it made.
    std::function<void()> undelivered;
};

enum class Began { Started, NothingToDrag };

// Starts a drag of the items from the pointer of the active window. Errors: "Dragging must start on
// the main thread", "No active window", "No mouse event to start dragging from".
std::expected<Began, std::string> begin_drag(std::vector<DragItem> items, PromiseWriter writer = nullptr,
                                             DragOptions options = {});
// From the start of a drag until it is dropped or cancelled.
bool drag_in_progress();
// Whether the writer of the latest drag is still producing its items.
bool writing_in_progress();

// The frame of item `index`'s icon around the anchor point (the pointer), in view coordinates with y
// growing upwards: the first five fan out diagonally by 6 points, the rest lie on the fifth.
struct IconFrame {
    double x = 0, y = 0, width = 48, height = 48;
};
IconFrame icon_frame(size_t index, double anchor_x, double anchor_y);

// Moves a produced item to where the target wants it: renamed, else (another file system) copied,
// a folder recursively with its parents made, and the source removed.
std::expected<void, std::string> move_item(const std::filesystem::path& from, const std::filesystem::path& to);

// The file URL of an absolute path: "file://" and the path with every byte but the unreserved ones
// and "/" percent-encoded.
std::string file_url(const std::filesystem::path& path);
// A text/uri-list (RFC 2483): each path's URL followed by CRLF.
std::string encode_uri_list(std::span<const std::filesystem::path> paths);
// The local paths of a text/uri-list: lines split at LF (a CR before it dropped), comments and empty
// lines skipped, URLs that do not name a local absolute path left out.
std::vector<std::filesystem::path> decode_uri_list(std::string_view text);

// The window system's side, called by the window host on its main thread.
struct Connection {
    void* display = nullptr;                                // the window toolkit's X display
    std::function<void()> wake;                             // wakes the host's event wait, any thread
    std::function<std::optional<unsigned long>()> focused;  // the toolkit's focused window, if any
};
// Opens our own connection and its windows; false when there is no window system to drag on.
bool connect(Connection connection);
void disconnect();
// A native window of the program: drops onto it come to us; a drag never targets it.
void add_window(unsigned long window);
void remove_window(unsigned long window);
// Serves what arrived for our connection and the writer's results; true when a window's drop state
// changed and wants a frame.
bool serve();
// The files hovering over one of our windows, and those dropped on it since the last call.
struct Drops {
    size_t hovering = 0;
    std::vector<std::filesystem::path> dropped;
};
Drops take_drops(unsigned long window);

}  // namespace osbridge::dragout

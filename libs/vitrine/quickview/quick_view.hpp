// One window's quick view: an entry or a disk file shown page by page (32 MiB a page) as text, hex,
// picture or media facts. Each page is read by a thread of its own; the frame installs what it sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "arkiv/context.hpp"
#include "codecs/channel.hpp"
#include "vitrine/media/probe.hpp"
#include "vitrine/quickview/text.hpp"
#include "vitrine/thumbs/item_source.hpp"
#include "vitrine/thumbs/picture.hpp"
#include "vitrine/viewer/level.hpp"

namespace vitrine::quickview {

inline constexpr uint64_t PAGE_BYTES = 33554432;
// Pages up to this size are wrapped (wrapping lays out the whole text at once).
inline constexpr uint64_t WRAP_LIMIT = 2097152;
// A picture is reduced to fit this square.
inline constexpr uint32_t PICTURE_SIDE = 4096;

// Where the bytes come from: a disk file, an item of the window (an entry of an archive it holds open
// or a disk file), or an entry of an archive the window does not hold open, which the loader opens.
// Passwords live in zeroing storage, so dropping a source wipes them.
struct DiskSource {
    std::filesystem::path path;
};
struct ItemSource {
    thumbs::ItemSource item;
};
struct ArchiveEntrySource {
    uint32_t index = 0;
    std::optional<arkiv::Password> password;
    std::string archive;
};
using QuickViewSource = std::variant<DiskSource, ItemSource, ArchiveEntrySource>;

using thumbs::Cancel;
using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// What one load sends.
struct PageLoaded {
    SharedBytes page;
    std::vector<uint8_t> preceding;  // up to 4 bytes before the page
    std::vector<media::MetadataRow> rows;
    std::optional<thumbs::Picture> picture;
    bool more = false;
};
struct PagePasswordRequired {};
struct PageFailed {
    std::string text;
};
using QuickViewPage = std::variant<PageLoaded, PagePasswordRequired, PageFailed>;

enum class Mode : uint8_t { Text = 0, Hex = 1, Image = 2, Metadata = 3 };

struct Loading {};
struct Loaded {};
struct PasswordRequired {};
struct Failed {
    std::string text;
};
using Status = std::variant<Loading, Loaded, PasswordRequired, Failed>;

struct TextCache {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const std::vector<std::string>> lines;
    std::string_view encoding;
    EncodingChoice choice = EncodingChoice::Auto;
};

// The loader's input, moved into its thread.
struct LoadInput {
    codecs::Sender<QuickViewPage> reply;
    std::string name;
    QuickViewSource source;
    Cancel cancel;
    uint64_t page_start = 0;
};

// How a load is started: the program runs each on a thread of its own; the tests hold them.
struct Loaders {
    std::function<void(LoadInput)> start;
};
// A detached thread running media::probe_worker.
const Loaders& thread_loaders();

struct QuickView {
    std::string name;
    std::optional<uint64_t> size;
    QuickViewSource source;
    uint64_t generation = 0;
    codecs::Receiver<QuickViewPage> results;
    Cancel cancel = thumbs::new_cancel();
    Status status = Loading{};
    uint64_t page_start = 0;
    SharedBytes page = std::make_shared<const std::vector<uint8_t>>();
    std::vector<uint8_t> preceding;
    bool more = false;
    std::vector<media::MetadataRow> rows;
    uint64_t texture = 0;               // the picture's, 0 for none
    uint32_t picture_width = 0, picture_height = 0;
    Mode mode = Mode::Text;
    EncodingChoice encoding = EncodingChoice::Auto;
    std::optional<TextEncoding> auto_encoding;
    bool wrap = true;
    float zoom = 0;
    std::optional<TextCache> text_cache;

    QuickView() = default;
    QuickView(QuickView&&) = default;
    QuickView& operator=(QuickView&&) = default;
    // A running load stops reading and sends nothing; then everything is freed.
    ~QuickView();

    bool loading() const { return std::holds_alternative<Loading>(status); }
};

// Replaces the window's quick view by a new one (the old one's load cancelled first) and starts
// loading its first page. `counter` is the window's quick-view counter.
void open(std::optional<QuickView>& slot, uint64_t& counter, std::string name, std::optional<uint64_t> size,
          QuickViewSource source, const Loaders& loaders = thread_loaders());
// Cancels the running load and starts one of the page at `page_start`.
void start_load(QuickView& view, uint64_t page_start, const Loaders& loaders = thread_loaders());

// Installs what the loader sent, oldest first. `upload` makes the picture's texture ("qv-{gen}")
// and gives its id (0 on failure).
void receive_pages(QuickView& view,
                   const std::function<uint64_t(const std::string&, const thumbs::Picture&)>& upload);

// The page bar: whether it shows, and what its buttons do.
struct PageBar {
    bool shown = false, previous = false, next = false;
    uint64_t previous_start = 0, next_start = 0;
    uint64_t page_number = 1;
};
PageBar page_bar(const QuickView& view);

// The text of the current page in the current encoding choice, decoded once per page and choice.
const TextCache& text_of(QuickView& view);

// The item's size as the status line and the metadata grid show it: the known size, else what the
// pages read so far reach.
uint64_t shown_size(const QuickView& view);

// The metadata grid's rows: Name, Type, Size, Byte range, then the probe's rows of the page.
std::vector<std::pair<std::string, std::string>> metadata_rows(const QuickView& view);

// Zoom steps of the picture: 0 is "fit to the window".
float zoom_out(float zoom);
float zoom_in(float zoom);

// Where a load reads: from up to 4 bytes before the page, one byte more than a page.
struct ReadWindow {
    uint64_t offset = 0, lookback = 0, wanted = 0;
};
ReadWindow read_window(uint64_t page_start);
// What was read split into the preceding bytes, the page and whether more follows.
PageLoaded split_read(std::vector<uint8_t> bytes, uint64_t lookback);

}  // namespace vitrine::quickview

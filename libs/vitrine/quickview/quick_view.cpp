/*
 * Holds the logic of the quick view without drawing: starting page loads, taking in their results,
 * and deriving text, page bar and metadata from the current page. open() builds a view and calls
 * start_load(), which gives the load a new channel and cancel flag; receive_pages() later moves
 * what arrives into the view. read_window() and split_read() are a pair: the lookback that the
 * first computes must be handed to the second with the bytes read. The first page settles the mode
 * and the detected encoding, which later pages keep.
 */
#include "vitrine/quickview/quick_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "vitrine/dialogs/quick_view_content.hpp"
#include "vitrine/media/probe_worker.hpp"
#include "vitrine/media_type.hpp"
#include "vitrine/text.hpp"

namespace vitrine::quickview {

const Loaders& thread_loaders() {
    // Nothing joins the detached thread, so a view that goes away can reach it only through the
    // shared cancel flag. The input is moved in, and the thread depends on nothing the view owns
    // alone.
    static const Loaders loaders{[](LoadInput input) { std::thread(media::probe_worker, std::move(input)).detach(); }};
    return loaders;
}

QuickView::~QuickView() {
    // The test covers a view that no longer holds a flag, such as the local one in open() after it
    // has been moved into the slot.
    if (cancel) cancel->set();
}

void open(std::optional<QuickView>& slot, uint64_t& counter, std::string name, std::optional<uint64_t> size,
          QuickViewSource source, const Loaders& loaders) {
    QuickView view;
    view.generation = ++counter;
    view.name = std::move(name);
    view.size = size;
    view.source = std::move(source);
    start_load(view, 0, loaders);
    // The old view's load is cancelled before it is freed (its destructor sets the flag first).
    slot.reset();
    // The slot is empty here, so the view is constructed in it. Assigning over a live view would
    // replace its cancel flag without running the destructor that sets it.
    slot = std::move(view);
}

void start_load(QuickView& view, uint64_t page_start, const Loaders& loaders) {
    // The running load shares this flag, so it must be set before the view lets go of it.
    view.cancel->set();
    view.cancel = thumbs::new_cancel();
    view.page_start = page_start;
    view.status = Loading{};
    // The cache remembers the encoding choice but not the page, so a new page has to drop it or
    // text_of() would return the old page's text.
    view.text_cache.reset();
    view.texture = 0;
    view.page = std::make_shared<const std::vector<uint8_t>>();
    auto [sender, receiver] = codecs::unbounded_channel<QuickViewPage>();
    // Replacing the receiver cuts off the previous load: whatever it still sends cannot reach this
    // view, so results need no generation check.
    view.results = std::move(receiver);
    loaders.start(LoadInput{std::move(sender), view.name, view.source, view.cancel, page_start});
}

ReadWindow read_window(uint64_t page_start) {
    ReadWindow window;
    // Page start 0 gives offset 0, lookback 0 and wanted 33554433. Page start 33554432 gives
    // offset 33554428, lookback 4 and wanted 33554437.
    window.offset = page_start >= 4 ? page_start - 4 : 0;
    window.lookback = page_start - window.offset;
    window.wanted = window.lookback + PAGE_BYTES + 1;
    return window;
}

PageLoaded split_read(std::vector<uint8_t> bytes, uint64_t lookback) {
    PageLoaded loaded;
    // A read may end inside the lookback: 2 bytes with a lookback of 4 give 2 preceding bytes, an
    // empty page and no further page.
    size_t preceding = static_cast<size_t>(std::min<uint64_t>(bytes.size(), lookback));
    loaded.preceding.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(preceding));
    size_t rest = bytes.size() - preceding;
    // The one byte read beyond a page is only a sign that more follows; the resize below cuts it
    // off again.
    loaded.more = rest > PAGE_BYTES;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(preceding));
    bytes.resize(std::min<size_t>(rest, PAGE_BYTES));
    loaded.page = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return loaded;
}

namespace {

Mode first_page_mode(const QuickView& view, bool has_picture) {
    bool media = media_type_name(view.name).has_value();
    switch (dialogs::classify_content(*view.page, has_picture, media)) {
        case dialogs::ViewKind::Image: return Mode::Image;
        case dialogs::ViewKind::Media: return Mode::Metadata;
        case dialogs::ViewKind::Binary: return Mode::Hex;
        case dialogs::ViewKind::Text: return Mode::Text;
    }
    return Mode::Text;
}

void install(QuickView& view, PageLoaded loaded,
             const std::function<uint64_t(const std::string&, const thumbs::Picture&)>& upload) {
    view.page = std::move(loaded.page);
    // view.page is already the new page here, which both detections rely on. Later pages skip
    // this, so the user's tab and the encoding found at the start stay in force.
    if (view.page_start == 0) {
        view.auto_encoding = detect_text_encoding(*view.page);
        view.mode = first_page_mode(view, loaded.picture.has_value());
    }
    view.texture = 0;
    if (loaded.picture) {
        view.texture = upload(dialogs::quick_view_texture_name(view.generation), *loaded.picture);
        view.picture_width = loaded.picture->width;
        view.picture_height = loaded.picture->height;
    }
    // Without a texture there is nothing to show on the Image tab.
    if (view.mode == Mode::Image && view.texture == 0) view.mode = Mode::Text;
    // Set anew for each page, so a page of 2097153 bytes turns wrapping off and a smaller one
    // turns it on again.
    view.wrap = view.page->size() <= WRAP_LIMIT;
    view.preceding = std::move(loaded.preceding);
    view.rows = std::move(loaded.rows);
    view.more = loaded.more;
    view.status = Loaded{};
}

}  // namespace

void receive_pages(QuickView& view, const std::function<uint64_t(const std::string&, const thumbs::Picture&)>& upload) {
    while (auto result = view.results.try_recv()) {
        if (std::holds_alternative<PagePasswordRequired>(*result)) view.status = PasswordRequired{};
        else if (auto* failed = std::get_if<PageFailed>(&*result)) view.status = Failed{std::move(failed->text)};
        else install(view, std::move(std::get<PageLoaded>(*result)), upload);
    }
}

PageBar page_bar(const QuickView& view) {
    PageBar bar;
    bar.shown = view.page_start > 0 || view.more;
    bar.previous = view.page_start > 0;
    bar.previous_start = view.page_start > PAGE_BYTES ? view.page_start - PAGE_BYTES : 0;
    // While a page loads, more still describes the page before it, hence the check that the status
    // is Loaded.
    bar.next = std::holds_alternative<Loaded>(view.status) && view.more;
    // Stops at the largest value instead of wrapping round to a small offset. Normally page start
    // 67108864 gives next 100663296, previous 33554432 and page number 3.
    bar.next_start = view.page_start > std::numeric_limits<uint64_t>::max() - PAGE_BYTES
                         ? std::numeric_limits<uint64_t>::max()
                         : view.page_start + PAGE_BYTES;
    bar.page_number = view.page_start / PAGE_BYTES + 1;
    return bar;
}

const TextCache& text_of(QuickView& view) {
    // A hit needs the same encoding choice; another choice decodes the page again and overwrites
    // the cache, so references from earlier calls then show the new text.
    if (view.text_cache && view.text_cache->choice == view.encoding) return *view.text_cache;
    DecodedText decoded =
        decode_text(*view.page, view.preceding, decoder_for(view.encoding, view.auto_encoding), view.more);
    TextCache cache;
    cache.lines = std::make_shared<const std::vector<std::string>>(split_lines(decoded.text));
    cache.text = std::make_shared<const std::string>(expand_tabs(decoded.text));
    cache.encoding = decoded.encoding;
    cache.choice = view.encoding;
    view.text_cache = std::move(cache);
    return *view.text_cache;
}

// With an unknown size, page start 33554432 and 100 bytes on the page give 33554532.
uint64_t shown_size(const QuickView& view) { return view.size.value_or(view.page_start + view.page->size()); }

std::vector<std::pair<std::string, std::string>> metadata_rows(const QuickView& view) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("Name", view.name);
    rows.emplace_back("Type", std::string(media_type_name(view.name).value_or("File")));
    rows.emplace_back("Size", view.size ? format_size(*view.size) : "Unknown");
    // The end is exclusive: a first page of 100 bytes reads 0–100.
    rows.emplace_back("Byte range", fmt::format("{}\u2013{}", view.page_start, view.page_start + view.page->size()));
    for (const auto& row : view.rows) rows.emplace_back(std::string(row.label), row.value);
    return rows;
}

// The first step away from fit starts from full size, not from the fitted scale: 0 becomes 0.8 or
// 1.25. Further steps divide or multiply by 1.25 and stop at 0.05 and 16.
float zoom_out(float zoom) { return zoom == 0 ? 0.8f : std::max(zoom / 1.25f, 0.05f); }
float zoom_in(float zoom) { return zoom == 0 ? 1.25f : std::min(zoom * 1.25f, 16.0f); }

}  // namespace vitrine::quickview

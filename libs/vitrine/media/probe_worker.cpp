/*
 * Loads one page for the quick view away from the window and sends it back as either a failed page
 * or a loaded one. The picture and the media rows are added only when the page starts at offset 0,
 * since both need the head of the file.
 */
#include "vitrine/media/probe_worker.hpp"

#include "vitrine/host/context.hpp"
#include "vitrine/media/probe.hpp"
#include "vitrine/preview/loader.hpp"
#include "vitrine/quickview/read_page.hpp"

namespace vitrine::media {

void probe_worker(quickview::LoadInput input) {
    quickview::ReadWindow window = quickview::read_window(input.page_start);
    auto read = quickview::read_source(input.source, window.offset, window.wanted, *input.cancel);
    quickview::QuickViewPage page;
    if (!read) {
        page = quickview::failed_page(read.error());
    } else {
        quickview::PageLoaded loaded = quickview::split_read(std::move(*read), window.lookback);
        if (input.page_start == 0) {
            // Only an item that fits one page is a picture; one that cannot be decoded is shown by
            // its bytes.
            if (!loaded.more && preview::is_image_name(input.name)) {
                if (auto picture = thumbs::decode_fitted(*loaded.page, quickview::PICTURE_SIDE))
                    loaded.picture = std::move(*picture);
            }
            loaded.rows = probe(*loaded.page);
        }
        page = std::move(loaded);
    }
    // Checked again after the slow decoding, so that a page nobody waits for is dropped. The
    // repaint is asked for only if the send succeeded.
    if (input.cancel->is_set()) return;
    if (input.reply.send(std::move(page))) host::request_repaint();
}

}  // namespace vitrine::media

#include "vitrine/media/probe_worker.hpp"

#include "vitrine/host/context.hpp"
#include "vitrine/media/probe.hpp"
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
        if (input.page_start == 0) loaded.rows = probe(*loaded.page);
        page = std::move(loaded);
    }
    if (input.cancel->load()) return;
    if (input.reply.send(std::move(page))) host::request_repaint();
}

}  // namespace vitrine::media

#include "relic/util/in_order.hpp"

#include <algorithm>

#include "codecs/try.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::util {

Result<void> accept_item(size_t, const std::optional<Digest>&) { return {}; }

namespace {

class Walk {
public:
    Walk(const OrderedStream& format, BatchSink& sink) : format_(format), sink_(sink) {}

    // Opens or keeps the stream, skips to the member and copies it into writer.
    Result<uint64_t> member(const OrderedItem& item, codecs::io::Writer& writer) {
        const uint64_t start = format_.stream_start(item.offset);
        if (!stream_ || start > position_ || item.offset < position_) {
            stream_.reset();
            ZK_TRY(opened, format_.open_stream(start));
            if (!opened) return std::unexpected(Error::corrupt("stream unavailable"));
            stream_ = std::move(opened);
            position_ = start;
        }
        BatchProgress progress(sink_);
        ZK_CHECK(skip_bytes(*stream_, item.offset - position_, progress));
        position_ = item.offset;

        GoOn uncounted;
        ProgressWriter counted(writer, uncounted);
        DigestWriter hashed(counted, format_.with_digest);
        ZK_TRY(copied, copy_exact(*stream_, item.size, hashed, progress));
        position_ += copied;
        ZK_CHECK(format_.verify(item.index, hashed.finish()));
        return copied;
    }

    void drop_stream() { stream_.reset(); }

private:
    const OrderedStream& format_;
    BatchSink& sink_;
    std::unique_ptr<codecs::io::Reader> stream_;
    uint64_t position_ = 0;
};

}  // namespace

Result<void> extract_in_order(std::vector<OrderedItem> items, const OrderedStream& format, BatchSink& sink) {
    std::stable_sort(items.begin(), items.end(),
                     [](const OrderedItem& a, const OrderedItem& b) { return a.offset < b.offset; });
    Walk walk(format, sink);
    std::optional<Error> first;
    for (const auto& item : items) {
        auto writer = sink.open_writer(item.index);
        if (!writer) return std::unexpected(Error::from_io(writer.error()));
        if (!*writer) continue;
        auto outcome = walk.member(item, **writer);
        writer->reset();
        if (outcome) {
            bool go_on = sink.should_continue(*outcome);
            sink.finish_item(item.index, outcome);
            if (!go_on) return std::unexpected(Error::cancelled());
            continue;
        }
        walk.drop_stream();
        sink.finish_item(item.index, outcome);
        if (outcome.error().tag() == Error::Tag::Cancelled) return std::unexpected(Error::cancelled());
        if (!first) first = outcome.error();
    }
    if (first) return std::unexpected(std::move(*first));
    return {};
}

}  // namespace relic::util

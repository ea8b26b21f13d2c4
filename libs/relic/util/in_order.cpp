#include "relic/util/in_order.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "codecs/try.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::util {

Result<void> accept_item(size_t, const std::optional<Digest>&) { return {}; }

namespace {

// Members up to this size are kept in memory when the next member shares their bytes (entries whose
// data is one stored stream): the stream behind them would otherwise be decoded again from its
// start. Larger shared members are read again.
constexpr uint64_t KEEP_LIMIT = 16 << 20;

// Writes through to another writer and keeps a copy of the bytes.
class KeepingWriter final : public codecs::io::Writer {
public:
    KeepingWriter(codecs::io::Writer& inner, std::vector<uint8_t>& copy) : inner_(inner), copy_(copy) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        copy_.insert(copy_.end(), data.begin(), data.end());
        return inner_.write(data);
    }
    codecs::io::IoResult<void> flush() override { return inner_.flush(); }

private:
    codecs::io::Writer& inner_;
    std::vector<uint8_t>& copy_;
};

class Walk {
public:
    Walk(const OrderedStream& format, BatchSink& sink) : format_(format), sink_(sink) {}

    // Opens or keeps the stream, skips to the member and copies it into writer; with shared_next the
    // next member has the same bytes and is given them from memory when they are small enough.
    Result<uint64_t> member(const OrderedItem& item, codecs::io::Writer& writer, bool shared_next) {
        GoOn uncounted;
        ProgressWriter counted(writer, uncounted);
        DigestWriter hashed(counted, format_.with_digest);
        if (kept_ && kept_offset_ == item.offset && kept_->size() == item.size) {
            if (!sink_.keep_going()) return std::unexpected(Error::cancelled());
            if (auto w = hashed.write(*kept_); !w) return std::unexpected(Error::from_io(w.error()));
            if (!shared_next) kept_.reset();
            ZK_CHECK(format_.verify(item.index, hashed.finish()));
            return item.size;
        }
        kept_.reset();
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

        uint64_t copied = 0;
        if (shared_next && item.size <= KEEP_LIMIT) {
            std::vector<uint8_t> copy;
            copy.reserve(size_t(item.size));
            KeepingWriter keeping(hashed, copy);
            ZK_TRY(n, copy_exact(*stream_, item.size, keeping, progress));
            copied = n;
            kept_ = std::move(copy);
            kept_offset_ = item.offset;
        } else {
            ZK_TRY(n, copy_exact(*stream_, item.size, hashed, progress));
            copied = n;
        }
        position_ += copied;
        ZK_CHECK(format_.verify(item.index, hashed.finish()));
        return copied;
    }

    void drop_stream() {
        stream_.reset();
        kept_.reset();
    }

private:
    const OrderedStream& format_;
    BatchSink& sink_;
    std::unique_ptr<codecs::io::Reader> stream_;
    uint64_t position_ = 0;
    std::optional<std::vector<uint8_t>> kept_;  // the last member's bytes, for the next one
    uint64_t kept_offset_ = 0;
};

}  // namespace

Result<void> extract_in_order(std::vector<OrderedItem> items, const OrderedStream& format, BatchSink& sink) {
    std::stable_sort(items.begin(), items.end(),
                     [](const OrderedItem& a, const OrderedItem& b) { return a.offset < b.offset; });
    Walk walk(format, sink);
    std::optional<Error> first;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const bool shared_next =
            i + 1 < items.size() && items[i + 1].offset == item.offset && items[i + 1].size == item.size;
        auto writer = sink.open_writer(item.index);
        if (!writer) return std::unexpected(Error::from_io(writer.error()));
        if (!*writer) continue;
        auto outcome = walk.member(item, **writer, shared_next);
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
